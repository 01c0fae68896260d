// Where the serials of new MSGID lines come from (NewMsgIdSerial of text.h).
//
// A serial is the time in seconds since 1970-01-01 00:00 UTC as 8 lower-case
// hex digits, made unique by never handing out one that is not above the
// last: next = max(now, last + 1). "last" is the highest serial this process
// gave out and, when a state file is set, the serial that file holds. The
// file is read, raised and written back under the advisory lock on its first
// byte, so processes sharing one file (every run of one user's programs)
// never give out the same serial, even when their clock is stepped back:
// after a step back of S seconds, serials simply run ahead of the clock until
// it catches up (a program that gives out more than one serial a second
// does the same).
//
// Without a state file (none set, or it cannot be created, read, locked or
// written) only the process's own memory and the clock keep serials apart:
// two processes in the same second, or a run after the clock went back, can
// then repeat an earlier serial. Writing programs therefore set a file; the
// library alone keeps none, so that linking it never writes into a home
// directory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kw {

// Seconds since 1970-01-01 00:00 UTC.
using SerialClock = std::function<int64_t()>;

// The clock serials are taken from; an empty function restores the system
// clock. For tests: a fake clock stepped forward and back.
void SetMsgIdClock(SerialClock clock);

// The state file serials are kept in; empty: none. The file's directory is
// created when missing. Taking the lock waits at most about 10 seconds.
void SetMsgIdStateFile(std::string path);
std::string MsgIdStateFile();

// The per-user state file: $KWIBBLER_MSGID_STATE when set and not empty,
// else $XDG_STATE_HOME/kwibbler/msgid (an absolute $XDG_STATE_HOME only),
// else $HOME/.local/state/kwibbler/msgid; empty when none of them is set.
using EnvGetter = std::function<std::optional<std::string>(const std::string& name)>;
std::string DefaultMsgIdStateFile(const EnvGetter& env);

// The errno of the last serial that could not use the state file (0 when
// the last one did, or when none is set): such a serial came from the
// process's memory and the clock alone.
int MsgIdStateErrno();

// The next serial as a number; NewMsgIdSerial gives it as text.
uint32_t NextMsgIdSerial();

// Forgets the serials this process gave out, as a new process starts with
// none. For tests of the state file.
void ForgetMsgIdSerials();

}  // namespace kw

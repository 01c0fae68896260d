// kwibbler-post's storing: the base opened or created, each part written as
// a message (header, body, tear and origin lines) and failures said with
// how many messages were stored.
#include <algorithm>
#include <cstring>

#include "msgbase/errors.h"
#include "msgbase/msgid_serial.h"
#include "opener/base_formats.h"
#include "opener/opener.h"
#include "post/post_internal.h"

namespace kw::post_detail {

namespace {

constexpr std::size_t kChunk = 32768;

// Why the base failed, for a person: the library's error text and, when the
// system gave one, its reason ("(jam) can't create JHR (Permission denied)").
std::string BaseFailure(int32_t code, int sys_errno) {
  std::string text = code != 0 ? ErrorText(code) : std::string();
  if (sys_errno != 0) {
    const std::string reason = std::strerror(sys_errno);
    text = text.empty() ? reason : text + " (" + reason + ")";
  }
  return text.empty() ? std::string("failed, and the base gave no reason") : text;
}

std::string BaseFailure(MessageBase& base) {
  return BaseFailure(base.GetError(), base.GetSysErrno());
}

// A base that is not there at all: the open found no presence file (or
// directory) of the identifier's format. Only such a base is created, and
// only when asked to; one that is there but incomplete is not created over.
bool IsAbsentBase(const std::string& id, int32_t code) {
  const FormatDescription* format = FormatOfId(id);
  return format != nullptr && format->MeansAbsent(code);
}

// The base opened, or created when it is absent and create is set; empty on
// success, else the error text.
std::string OpenOrCreate(MessageBase& base, const Options& o) {
  if (base.OpenBase(o.path)) return {};
  if (!IsAbsentBase(o.base_id, base.GetError())) return BaseFailure(base);
  if (!o.create) return "no such base (--create makes a new one)";
  if (!base.CreateBase(o.path)) return BaseFailure(base);
  return {};
}

}  // namespace

std::string OpenForPosting(const Options& o, std::unique_ptr<MessageBase>& base) {
  if (!NewBaseById(o.base_id, base)) return ErrorText(OpenError);
  SetWriteLockWait(o.wait_ms);
  return OpenOrCreate(*base, o);
}

namespace {

// The subject of part k of n: the subject, cut (never inside a UTF-8
// character) so that " (k/n)" fits the 71 bytes.
std::string PartSubject(const std::string& subject, std::size_t part, std::size_t parts) {
  if (parts == 1) return subject;
  const std::string suffix =
      std::string("(") + std::to_string(part) + "/" + std::to_string(parts) + ")";
  std::size_t keep =
      std::min(subject.size(), kMaxSubject - std::min(kMaxSubject, suffix.size() + 1));
  if (keep < subject.size()) {
    while (keep > 0 && (static_cast<unsigned char>(subject[keep]) & 0xC0) == 0x80)
      --keep;
  }
  std::string s = subject.substr(0, keep);
  if (!s.empty()) s += ' ';
  return s + suffix;
}

// Everything before the body: names, subject, attributes (local, not yet
// sent, so that the tosser exports it), addresses and the PID line.
void WriteHeader(MessageBase& base, const Options& o, const std::string& subject) {
  const bool netmail = o.dest.has_value();
  base.SetAreaType(netmail ? 0 : 1);
  base.SetFrom(o.from);
  base.SetTo(o.to);
  base.SetSubj(subject);
  base.SetAttr(AttrLocal, true);
  base.SetAttr(AttrSent, false);
  if (netmail) {
    base.SetAddrs(*o.orig, *o.dest, true);
  } else {
    base.SetOrigAddr(*o.orig, true);
  }
  base.AddKludge("\x01PID: " + NameAndVersion());
}

// The body after the lines the header added, and for echomail the tear and
// origin lines.
void WriteBody(MessageBase& base, const Options& o, const Body& body) {
  base.SeekText(base.GetTextSize());
  // Body lines are stored whole (WriteLine would cut them at 255).
  for (const std::string& line : body) {
    for (std::size_t at = 0; at < line.size(); at += kChunk) {
      const std::size_t n = std::min(kChunk, line.size() - at);
      base.WriteText(line.data() + at, static_cast<uint16_t>(n));
    }
    base.WriteText("\r", 1);
  }
  if (o.dest) return;
  base.WriteLine("--- " + NameAndVersion());
  base.WriteOrigin(*o.orig, o.origin.empty() ? std::string(kProgram) : o.origin);
}

// The error of a failed message write. The base is closed at once: closing
// tries the lock once more, and must not wait for it again.
std::string AbandonBase(std::unique_ptr<MessageBase>& base) {
  const std::string why = BaseFailure(*base);
  SetWriteLockWait(0);
  base.reset();
  return why;
}

// " (2 of 3 stored)" after a failure, when some messages were stored.
std::string StoredSoFar(std::size_t stored, std::size_t parts) {
  if (stored == 0) return {};
  return " (" + std::to_string(stored) + " of " + std::to_string(parts) + " stored)";
}

}  // namespace

std::string StoreMessages(const Options& o, const std::vector<Body>& bodies,
                          std::unique_ptr<MessageBase>& base, int& state_errno) {
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    if (!base->CreateMsg()) {
      return "cannot add a message - " + BaseFailure(*base) + StoredSoFar(i, bodies.size());
    }
    WriteHeader(*base, o, PartSubject(o.subject, i + 1, bodies.size()));
    if (state_errno == 0) state_errno = MsgIdStateErrno();
    WriteBody(*base, o, bodies[i]);
    if (!base->WriteMsg()) return AbandonBase(base) + StoredSoFar(i, bodies.size());
    base->CloseMsg();
  }
  return {};
}

std::string CloseAfterPosting(MessageBase& base) {
  const int32_t code_before = base.GetError();
  base.CloseBase();
  const int32_t close_code = base.GetError();
  return close_code != code_before ? BaseFailure(close_code, base.GetSysErrno()) : std::string();
}

}  // namespace kw::post_detail

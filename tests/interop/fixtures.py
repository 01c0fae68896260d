"""The real JAM bases under shared/fixtures/jam read completely: every
message pinned (names, subject, control lines and body as the library
presents them, origin address), and a kwibbler run with /K:PID over them.
"""

import os
import shutil

import dump
import read_side
from check import Checks

E = "EleBBS/DOS v0.09.g1"
MK = b"MIKE KRUEGER"
QUOTE = b"* In a message originally to All, MIKE KRUEGER said:\r\r > TestMail\r\r"

# base: [(from, to, subject, control lines, body, origin)]
PINNED = {
    "general": [
        (b"omnibrain", b"Sysop", b"Test", [b"MSGID: 0:0/0 dd978833"],
         b"Test Mail\r", "0:0/0.0"),
        (b"omnibrain", b"All", b"Hello All", [b"MSGID: 0:0/0 42db93a9"],
         b"Hello World\r", "0:0/0.0"),
        (b"omnibrain", b"omnibrain", b"Re: Hello All",
         [b"MSGID: 0:0/0 d20d2b14", b"REPLY: 0:0/0 42db93a9"], b"Reply\r",
         "0:0/0.0"),
        (b"omnibrain", b"omnibrain", b"test", [b"MSGID: 0:0/0 fd7bcfeb"],
         b"private message\r\r... Multitasking: Reading in the bathroom\r",
         "0:0/0.0"),
    ],
    "elebbs": [
        (MK, b"All", b"Test",
         [b"PID: " + E.encode(), b"MSGID: 100:213/50.12 00afd000"],
         b"TestMail\r\r", "100:213/50.12"),
        (MK, MK, b"Test",
         [b"PID: " + E.encode(), b"MSGID: 100:213/50.12 00afd7d2",
          b"REPLY: 100:213/50.12 00afd000"],
         QUOTE + b"Private Reply\r\r", "100:213/50.12"),
        (MK, MK, b"Test",
         [b"PID: " + E.encode(), b"MSGID: 100:213/50.12 00afdc73",
          b"REPLY: 100:213/50.12 00afd000"],
         QUOTE + b"Public reply\r\r", "100:213/50.12"),
        (MK, MK, b"Test",
         [b"PID: " + E.encode(), b"MSGID: 100:213/50.12 00aff24b",
          b"REPLY: 100:213/50.12 00afdc73"],
         b"Public reply 2\r\r", "100:213/50.12"),
    ],
    "ra": [
        (b"Mike Krueger", b"All", b"TEST",
         [b"PID: RA 2.62.1", b"MSGID: 1:2/3 66111aba"], b"THIS IS A TEST\r",
         "1:2/3.0"),
        (b"Mike Krueger", b"All", b"tEST2",
         [b"PID: RA 2.62.1", b"MSGID: 1:2/3 66111aca"], b"TEST2\r",
         "1:2/3.0"),
        (b"Mike Krueger", b"SysOp", b"Private",
         [b"PID: RA 2.62.1", b"MSGID: 1:2/3 66111af4"], b"Private Message\r",
         "1:2/3.0"),
    ],
}


def pid_report(banner: bytes, arg1: bytes) -> bytes:
  lines = [banner, b"", b"statistics of " + arg1,
           b"", b" on 2 words", b"",
           b"@empty - 1", b"@PID: EleBBS/DOS v0.09.g1 - 1",
           b"@PID: RA 2.62.1 - 1",
           b"", b" on 1 words", b"",
           b"@empty - 1", b"@PID: EleBBS/DOS - 1", b"@PID: RA - 1"]
  return b"".join(line + b"\r\n" for line in lines)


def fixtures(c: Checks, kwibbler: str, tool: str, src: str, work: str) -> None:
  if not src or not os.path.isdir(src):
    c.ok(f"fixture directory {src!r} exists", False)
    return
  os.makedirs(work, exist_ok=True)
  jam = os.path.join(work, "jam")
  shutil.copytree(src, jam)
  if tool:
    for name, pinned in PINNED.items():
      got = dump.dump(tool, "J" + os.path.join(jam, name))
      want = [(f, t, s, b"".join(b"\x01" + k + b"\r" for k in kl) + body, o)
              for f, t, s, kl, body, o in pinned]
      c.equal(f"fixture {name}: every message as pinned",
              [(m.from_name, m.to_name, m.subject, m.text, m.orig)
               for m in got], want)
  else:
    c.note("interop_tool not built: fixture messages not pinned")
  if not kwibbler:
    return
  snap = read_side.snapshot(work)
  list_path = os.path.join(work, "fixtures.lst")
  with open(list_path, "w") as f:
    for name in PINNED:
      f.write("J" + os.path.join(jam, name) + "\n")
  arg1 = "L" + list_path
  rc, data, out, err = read_side.run_kwibbler(kwibbler, [arg1, "/K:PID"],
                                              work, "pid.out")
  console = (out + err).decode("latin-1")
  c.equal("fixtures /K:PID: exit code", rc, 0)
  banner = data.split(b"\r\n", 1)[0]
  c.equal("fixtures /K:PID: report bytes", data,
          pid_report(banner, arg1.encode()))
  c.ok("fixtures /K:PID: banner", read_side.BANNER_RE.match(banner) is not None,
       console)
  c.ok("fixtures: bases unchanged by the run", read_side.snapshot(work) == snap)

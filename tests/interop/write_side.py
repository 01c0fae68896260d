"""Write side: bases written by the library, read by real software.

JAM areas written by interop_tool (CreateBase, CreateMsg, setters,
WriteMsg, DeleteMsg, SetLastRead) are served by a JAM news server in a
private network namespace; every live message must come back with its
sender, subject, body and control lines, and deleted ones must not.
*.MSG messages written into a tosser's echo area (LOCAL set, SENT clear)
are exported by the tosser's scan; the packets must hold the same messages.
"""

import os
import random
import socket
import subprocess
import sys
import time
from typing import Dict, List, Tuple

import ftn
import jamfiles
import peers
from check import Checks
from scenario import Area

NNTP_PORT = 5119

ATTR_LOCAL = 0x0100


def _h(b: bytes) -> str:
  return b.hex()


class LibMsg:
  def __init__(self, rng: random.Random, n: int, area: str):
    self.from_name = rng.choice([b"Ann Lee", b"J\xf6rg M\xfcller",
                                 b"Bj\xf6rn \xc5str\xf6m", b"Sam"]) + \
        b" %d" % n
    self.to_name = rng.choice([b"All", b"Ren\xe9 Dupont"])
    self.subject = b"Library test \xe9 %d" % n
    point = rng.randint(0, 20)
    self.orig = (2, 5020, 1, point)
    self.msgid = ftn.addr_text(self.orig).encode() + b" %08x" % (0xA000 + n)
    self.pid = b"kwibbler-interop 1.1"
    self.kludges = [b"TID: interop %d" % (n % 3), b"CHARSET: LATIN-1 2"]
    if n % 4 == 0:
      self.kludges.append(b"TZUTC: 0200")
    self.body = [b"Hello from message %d of %s." % (n, area.encode()),
                 b"A second line with 8-bit bytes \xe4\xf6\xfc.", b"",
                 b".a line that starts with a dot",
                 b" * Origin: Library Station (%s)" %
                 ftn.addr_text(self.orig).encode()]
    self.seen_by = [b"5020/1 100"]
    self.path = [b"5020/1"]

  def script(self) -> List[str]:
    out = ["MSG", "FROM " + _h(self.from_name), "TO " + _h(self.to_name),
           "SUBJ " + _h(self.subject), "DATE 2024 5 17 12 30 0",
           "LINE " + _h(b"\x01MSGID: " + self.msgid),
           "LINE " + _h(b"\x01PID: " + self.pid)]
    out += ["LINE " + _h(b"\x01" + k) for k in self.kludges]
    out += ["LINE " + _h(line) for line in self.body]
    out += ["LINE " + _h(b"SEEN-BY: " + s) for s in self.seen_by]
    out += ["LINE " + _h(b"\x01PATH: " + p) for p in self.path]
    out.append("END")
    return out


def write_jam(tool: str, root: str, tag: str, count: int,
              delete: List[int]) -> List[LibMsg]:
  """Writes a JAM area; returns its live messages in number order."""
  rng = random.Random(hash(tag) & 0xFFFF)
  msgs = [LibMsg(rng, n, tag) for n in range(1, count + 1)]
  path = f"{root}/{tag.lower().replace('.', '_')}"
  lines = [f"BASE J{path}", "AREATYPE 1"]
  for m in msgs:
    lines += m.script()
  for n in sorted(delete, reverse=True):
    lines.append(f"DELETE {n}")
  lines += ["LASTREAD 0 5", "LASTREAD 7 2", "CLOSE"]
  script = path + ".script"
  with open(script, "w") as f:
    f.write("\n".join(lines) + "\n")
  peers.run([tool, "write", script])
  return [m for i, m in enumerate(msgs, 1) if i not in delete]


# --- the news client, run inside the namespace --------------------------------

CLIENT = r'''
import socket, sys, time
port, groups = int(sys.argv[1]), sys.argv[2:]
for _ in range(100):
  try:
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    break
  except OSError:
    time.sleep(0.1)
else:
  sys.exit("no server")
f = s.makefile("rwb")
out = sys.stdout.buffer
def cmd(c):
  f.write(c.encode() + b"\r\n"); f.flush()
  return f.readline()
out.write(b"GREETING " + f.readline())
for g in groups:
  r = cmd("GROUP " + g)
  out.write(b"GROUP " + r)
  parts = r.split()
  if parts[0] != b"211":
    continue
  first, last = int(parts[2]), int(parts[3])
  for n in range(first, last + 1):
    r = cmd("ARTICLE %d" % n)
    out.write(b"ARTICLE " + r)
    if not r.startswith(b"220"):
      continue
    while True:
      line = f.readline()
      if line in (b".\r\n", b""):
        break
      out.write(b"| " + line)
    out.write(b"ENDARTICLE\r\n")
cmd("QUIT")
'''


def serve_and_fetch(jamnntpd: str, work: str, groups: Dict[str, str]) -> bytes:
  os.makedirs(work, exist_ok=True)
  with open(f"{work}/groups", "w") as f:
    for tag, path in groups.items():
      f.write(f"{tag} A 2:5020/1 {path}\n")
  with open(f"{work}/allow", "w") as f:
    f.write("127.0.0.1 * *\n")
  with open(f"{work}/users", "w") as f:
    f.write("")
  with open(f"{work}/xlat", "w") as f:
    f.write("defaultread LATIN-1\nread LATIN-1 iso-8859-1\n"
            "defaultpost iso-8859-1\npost iso-8859-1 LATIN-1\n")
  with open(f"{work}/client.py", "w") as f:
    f.write(CLIENT)
  # The server binds every address, so it runs in a network namespace of
  # its own with only the loopback device up; the shell stops it again.
  shell = (f"ip link set lo up || exit 9; "
           f"{jamnntpd} -p {NNTP_PORT} -g {work}/groups -a {work}/allow "
           f"-u {work}/users -x {work}/xlat -l {work}/jamnntpd.log -noecholog "
           f"-noencode -def_flowed off & pid=$!; "
           f"{sys.executable} {work}/client.py {NNTP_PORT} "
           + " ".join(groups) + "; rc=$?; kill $pid; wait $pid; exit $rc")
  # In a PID namespace of its own as well, so that nothing it started
  # outlives the shell, even when the shell is killed.
  p = subprocess.run(["unshare", "--net", "--pid", "--fork", "--kill-child",
                      "sh", "-c", shell],
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                     stdin=subprocess.DEVNULL, timeout=600)
  if p.returncode != 0:
    raise AssertionError(f"news client failed ({p.returncode}): "
                         f"{p.stderr.decode('latin-1')}")
  return p.stdout


def parse_articles(raw: bytes) -> Dict[str, List[Tuple[Dict, List[bytes]]]]:
  groups: Dict[str, List] = {}
  cur_group = None
  headers: Dict[bytes, List[bytes]] = {}
  body: List[bytes] = []
  in_body = False
  for line in raw.split(b"\r\n"):
    if line.startswith(b"GROUP "):
      parts = line.split()
      cur_group = parts[5].decode() if len(parts) > 5 else line.decode()
      groups[cur_group] = []
    elif line.startswith(b"ARTICLE "):
      headers, body, in_body = {}, [], False
    elif line == b"ENDARTICLE":
      groups[cur_group].append((headers, body))
    elif line.startswith(b"| "):
      text = line[2:]
      if in_body:
        body.append(text)
      elif text == b"":
        in_body = True
      else:
        key, _, val = text.partition(b": ")
        headers.setdefault(key, []).append(val)
  return groups


def check_articles(c: Checks, tag: str, got, want: List[LibMsg]) -> None:
  c.equal(f"{tag}: news server shows every live message and no deleted one",
          len(got), len(want))
  bad = 0
  for i, (m, (headers, body)) in enumerate(zip(want, got), 1):
    expect = {
        b"From": [b'"' + m.from_name + b" -> " + m.to_name + b'" <' +
                  b"%d@%d.%d.%d" % (m.orig[3], m.orig[2], m.orig[1],
                                    m.orig[0]) + b">"],
        b"Subject": [m.subject],
        b"X-JAM-MSGID": [m.msgid],
        b"X-JAM-PID": [m.pid],
        b"X-JAM-FTSKLUDGE": m.kludges,
        b"X-JAM-SEENBY2D": m.seen_by,
        b"X-JAM-PATH2D": m.path,
    }
    gh = {k: headers.get(k, []) for k in expect}
    if gh != expect or body != m.body:
      bad += 1
      if bad <= 2:
        c.ok(f"{tag} article {i}", False,
             f"got  {gh}\n     {body}\nwant {expect}\n     {m.body}")
  c.ok(f"{tag}: sender, subject, body and control lines of every article",
       bad == 0)


# --- *.MSG export through the tosser ------------------------------------------

def write_msg_area(tool: str, path: str, count: int) -> List[LibMsg]:
  rng = random.Random(77)
  msgs = [LibMsg(rng, n, "LIB.MSG") for n in range(1, count + 1)]
  lines = [f"BASE M{path}", "AREATYPE 1"]
  for m in msgs:
    s = m.script()
    # A tosser adds its own SEEN-BY and PATH lines when it exports.
    s = [x for x in s if not x.startswith("LINE " + _h(b"SEEN-BY")) and
         not x.startswith("LINE " + _h(b"\x01PATH"))]
    s.insert(1, "ATTR %x" % ATTR_LOCAL)
    lines += s
  lines.append("CLOSE")
  script = path.rstrip("/") + ".script"
  with open(script, "w") as f:
    f.write("\n".join(lines) + "\n")
  peers.run([tool, "write", script])
  return msgs


def check_export(c: Checks, root: str, want: List[LibMsg],
                 link: ftn.Address) -> None:
  pkts = []
  for d, _, files in os.walk(root):
    for name in sorted(files):
      if name.lower().endswith(".pkt"):
        with open(os.path.join(d, name), "rb") as f:
          pkts.append(ftn.read_packet(f.read()))
  msgs = [m for p in pkts for m in p.messages]
  c.ok("tosser scan wrote packets to the link",
       bool(pkts) and all(p.dest[:3] == link[:3] for p in pkts),
       f"{[(p.orig, p.dest) for p in pkts]}")
  c.equal("exported packets hold every library message", len(msgs), len(want))
  bad = 0
  for m, pm in zip(want, msgs):
    lines = pm.text.split(b"\r")
    kl = [l[1:] for l in lines if l.startswith(b"\x01")]
    body = [l for l in lines if not l.startswith((b"\x01", b"AREA:",
                                                  b"SEEN-BY:"))]
    while body and body[-1] == b"":
      body.pop()
    ok = (pm.from_name == m.from_name and pm.to_name == m.to_name and
          pm.subject == m.subject and lines[0] == b"AREA:LIB.MSG" and
          b"MSGID: " + m.msgid in kl and b"PID: " + m.pid in kl and
          all(k in kl for k in m.kludges) and body == m.body)
    if not ok:
      bad += 1
      if bad <= 2:
        c.ok("exported message", False,
             f"got  {pm.from_name!r} {pm.to_name!r} {pm.subject!r}\n"
             f"     {pm.text!r}\nwant {m.from_name!r} {m.to_name!r} "
             f"{m.subject!r} {m.kludges} {m.body}")
  c.ok("exported messages keep names, subject, control lines and body",
       bad == 0)


def write_side(c: Checks, tool: str, jamnntpd: str, work: str) -> None:
  if not tool:
    c.note("interop_tool not built: write side skipped")
    return
  jam_root = os.path.join(work, "jam")
  os.makedirs(jam_root, exist_ok=True)
  areas = {
      "LIB.ECHO": write_jam(tool, jam_root, "LIB.ECHO", 40, [1, 7, 8, 40]),
      "LIB.BIG": write_jam(tool, jam_root, "LIB.BIG", 150, [100]),
  }
  for tag, live in areas.items():
    path = f"{jam_root}/{tag.lower().replace('.', '_')}"
    base = jamfiles.read_jam(path)
    c.equal(f"{tag}: header count equals index records", base.msg_count,
            len(base.index))
    c.equal(f"{tag}: live messages in the index", len(base.index), len(live))
    with open(path + ".jlr", "rb") as f:
      jlr = f.read()
    c.equal(f"{tag}: last-read records", jlr,
            bytes.fromhex("00000000" "00000000" "05000000" "05000000"
                          "07000000" "07000000" "02000000" "02000000"))
  if jamnntpd:
    raw = serve_and_fetch(jamnntpd, os.path.join(work, "nntp"), {
        tag: f"{jam_root}/{tag.lower().replace('.', '_')}" for tag in areas})
    got = parse_articles(raw)
    for tag, live in areas.items():
      check_articles(c, tag, got.get(tag, []), live)
  else:
    c.note("jamnntpd not given: news server check skipped")

  toss_root = os.path.join(work, "toss")
  link = (2, 5020, 100, 0)
  area = Area("LIB.MSG", "msg")
  prefs = peers.write_prefs(toss_root, [area], nodes=[link])
  # The tosser keeps 1.msg of an area for itself (its first message is
  # 2.msg), so the area gets one tossed message before the library writes.
  first = ftn.PackedMessage(
      5020, 100, 5020, 1, 0, ftn.fts_date(2024, 5, 16, 9, 0, 0), b"All",
      b"Link Sysop", b"first", b"AREA:LIB.MSG\r\x01MSGID: 2:5020/100 00000001"
      b"\rfirst message\r * Origin: link (2:5020/100)\rSEEN-BY: 5020/100\r")
  peers.toss(toss_root, prefs, [ftn.Packet(link, (2, 5020, 1, 0), [first])])
  msg_dir = peers.base_path(toss_root, area)
  want = write_msg_area(tool, msg_dir, 30)
  names = sorted(os.listdir(msg_dir))
  lower = [n for n in names if n.endswith(".msg")]
  if not c.ok("library's *.MSG files carry the lower-case .msg the tosser "
              "scans for", len(lower) == len(want) + 1, " ".join(names[:8])):
    # Go on with lower-case copies so the rest of the chain is still checked.
    for n in names:
      if n.endswith(".MSG"):
        os.rename(os.path.join(msg_dir, n),
                  os.path.join(msg_dir, n[:-4] + ".msg"))
  out = peers.run(["crashmail", "SETTINGS", prefs, "SCAN"])
  check_export(c, os.path.join(toss_root, "out"), want, link)
  if c.failures and "export" in c.failures[-1]:
    print(out)

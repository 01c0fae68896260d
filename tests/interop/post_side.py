"""kwibbler-post against real software.

 - A text posted into a JAM and a *.MSG echo area of the tosser is exported
   by its scan with the same text, origin line and MSGID.
 - The JAM news server serves the posted JAM message.
 - Posting into a JAM area while the tosser tosses a few thousand messages
   into the same area loses nothing: every tossed and every posted message is
   there afterwards, and the base reads cleanly.
"""

import os
import re
import subprocess
import threading
import time
from typing import Dict, List

import ftn
import jamfiles
import peers
import write_side
from check import Checks
from scenario import Area

OUR = (2, 5020, 1, 0)
LINK = (2, 5020, 100, 0)
FROM = b"Kwibbler"
# The tosser's JAM reader takes every byte of 0x80 or more in an index record
# or a message header as if it were sign-extended (see docs/interop.md), so
# it exports only messages whose HeaderOffset, SubfieldLen, TxtOffset and
# TxtLen have no such byte: the JAM area is new (the header at 1024, the text
# at 0) and the posted text, subject and origin are short. export_check tests
# that this holds before it looks at the export.
SUBJECT = b"Stats"
ORIGIN = b"Stats"
TEXT = [b"Weekly statistics", b"", b"@TID: HopTosser 2.1 lnx - 2",
        b"8-bit \xe4\xf6\xfc"]


def post(binary: str, base_id: str, text_file: str, *extra: str) -> None:
  """base_id, or "--area" and a tag: with --area, extra names the
  configuration. A base that is not there yet is created (--create)."""
  peers.run([binary, base_id, *extra, "--create", "--from", FROM.decode(),
             "--orig", ftn.addr_text(OUR), "--subject", SUBJECT.decode(),
             "--origin", ORIGIN.decode(), text_file])


def posted_body(version: bytes) -> List[bytes]:
  return TEXT + [b"--- kwibbler-post " + version,
                 b" * Origin: " + ORIGIN + b" (" + ftn.addr_text(OUR).encode() +
                 b")"]


def first_message(tag: str, n: int) -> ftn.PackedMessage:
  return ftn.PackedMessage(
      5020, 100, 5020, 1, 0, ftn.fts_date(2024, 5, 16, 9, n % 60, 0), b"All",
      b"Link Sysop", b"tossed %d" % n,
      b"AREA:" + tag.encode() + b"\r\x01MSGID: 2:5020/100 %08x\r" % n +
      b"tossed message %d\r * Origin: link (2:5020/100)\rSEEN-BY: 5020/100\r" % n)


def msg_file_kludge(path: str, name: bytes) -> bytes:
  with open(path, "rb") as f:
    data = f.read()[190:]
  for line in data.split(b"\r"):
    if line.startswith(b"\x01" + name):
      return line[len(name) + 1:].strip()
  return b""


def export_check(c: Checks, binary: str, version: bytes, work: str,
                 text_file: str) -> Dict[str, bytes]:
  """Posts into a JAM and a *.MSG echo area and scans them; returns the
  JAM area's path by tag."""
  root = os.path.join(work, "toss")
  areas = [Area("POST.JAM", "jam"), Area("POST.MSG", "msg")]
  prefs = peers.write_prefs(root, areas, nodes=[LINK])
  # kwibbler-post creates the JAM base, found by its tag in the tosser's own
  # configuration; the *.MSG area gets a first tossed message, so that it
  # holds the tosser's own files before the post.
  peers.toss(root, prefs, [ftn.Packet(LINK, OUR, [first_message(areas[1].tag, 1)])])
  post(binary, "--area", text_file, areas[0].tag.lower(), "--crashmail", prefs)
  post(binary, peers.base_id(root, areas[1]), text_file)
  jam_path = peers.base_path(root, areas[0])
  msg_dir = peers.base_path(root, areas[1])
  base = jamfiles.read_jam(jam_path)
  c.equal("the JAM post is the area's only message", len(base.messages), 1)
  if base.messages:
    m = base.messages[0]
    values = (m.offset, m.fields[3], m.fields[16], m.fields[17])
    c.ok("the posted JAM message is one the tosser's reader can read",
         all(b < 0x80 for v in values for b in v.to_bytes(4, "little")),
         f"HeaderOffset, SubfieldLen, TxtOffset, TxtLen: {values}")
  want_msgid = {
      "POST.JAM": base.messages[-1].first(4) if base.messages else b"",
      "POST.MSG": msg_file_kludge(os.path.join(msg_dir, "3.msg"), b"MSGID:"),
  }
  c.ok("posted messages carry a MSGID with the origin address",
       all(m.startswith(b"2:5020/1 ") and len(m) == 17
           for m in want_msgid.values()), f"{want_msgid}")
  names = sorted(os.listdir(msg_dir))
  c.ok("the *.MSG post is 3.msg, in the tosser's lower case after its 2.msg",
       names[-2:] == ["2.msg", "3.msg"], " ".join(names))

  out = peers.run(["crashmail", "SETTINGS", prefs, "SCAN"])
  pkts = []
  for d, _, files in os.walk(os.path.join(root, "out")):
    for name in sorted(files):
      if name.lower().endswith(".pkt"):
        with open(os.path.join(d, name), "rb") as f:
          pkts.append(ftn.read_packet(f.read()))
  msgs = [m for p in pkts for m in p.messages]
  by_area = {}
  for m in msgs:
    lines = m.text.split(b"\r")
    by_area.setdefault(lines[0][len(b"AREA:"):].decode("latin-1"), []).append(m)
  c.equal("the scan exports one message from each area",
          {k: len(v) for k, v in by_area.items()},
          {"POST.JAM": 1, "POST.MSG": 1})
  for tag in ("POST.JAM", "POST.MSG"):
    got = by_area.get(tag, [])
    if not got:
      print(out)
      continue
    m = got[0]
    lines = m.text.split(b"\r")
    kludges = [l[1:] for l in lines if l.startswith(b"\x01")]
    body = [l for l in lines[1:] if not l.startswith((b"\x01", b"SEEN-BY:"))]
    while body and body[-1] == b"":
      body.pop()
    c.equal(f"{tag}: exported names and subject",
            (m.from_name, m.to_name, m.subject), (FROM, b"All", SUBJECT))
    c.equal(f"{tag}: exported text with tear and origin line", body,
            posted_body(version))
    c.ok(f"{tag}: exported MSGID and PID", b"MSGID: " + want_msgid[tag] in
         kludges and b"PID: kwibbler-post " + version in kludges,
         f"{kludges}")
  return {"POST.JAM": jam_path, "msgid": want_msgid["POST.JAM"]}


def nntp_check(c: Checks, jamnntpd: str, version: bytes, work: str,
               jam_path: str, msgid: bytes) -> None:
  raw = write_side.serve_and_fetch(jamnntpd, os.path.join(work, "nntp"),
                                   {"POST.JAM": jam_path})
  arts = write_side.parse_articles(raw).get("POST.JAM", [])
  posted = [(h, b) for h, b in arts if h.get(b"Subject") == [SUBJECT]]
  c.equal("news server serves the posted JAM message", len(posted), 1)
  if posted:
    headers, body = posted[0]
    c.equal("served message: sender, MSGID, PID",
            (headers.get(b"From"), headers.get(b"X-JAM-MSGID"),
             headers.get(b"X-JAM-PID")),
            ([b'"Kwibbler -> All" <0@1.5020.2>'], [msgid],
             [b"kwibbler-post " + version]))
    c.equal("served message: body", body, posted_body(version))


# Small enough that every post becomes several messages.
SPLIT = 30


def concurrent_check(c: Checks, binary: str, work: str,
                     text_file: str) -> None:
  root = os.path.join(work, "busy")
  area = Area("POST.BUSY", "jam")
  prefs = peers.write_prefs(root, [area], nodes=[LINK])
  peers.toss(root, prefs, [ftn.Packet(LINK, OUR, [first_message(area.tag, 0)])])
  packets = 30
  per_packet = 100
  inbound = os.path.join(root, "in")
  for p in range(packets):
    msgs = [first_message(area.tag, 1 + p * per_packet + i)
            for i in range(per_packet)]
    with open(os.path.join(inbound, "%08x.pkt" % (p + 1)), "wb") as f:
      f.write(ftn.Packet(LINK, OUR, msgs).encode())
  base_id = peers.base_id(root, area)
  log_path = os.path.join(root, "toss.out")
  with open(log_path, "wb") as log:
    tosser = subprocess.Popen(
        ["crashmail", "SETTINGS", prefs, "TOSSDIR", inbound, "NOSECURITY"],
        stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
  # Several posting loops at once, so that stores meet the tosser's stores
  # however fast it tosses; each goes on until the toss has ended.
  lock = threading.Lock()
  posts = []
  failed_posts = []

  def poster(k: int) -> None:
    n = 0
    deadline = time.monotonic() + 600
    while n < 3 or (tosser.poll() is None and n < 40 and
                    time.monotonic() < deadline):
      subject = "post %d.%d" % (k, n)
      p = subprocess.run([binary, base_id, "--from", FROM.decode(), "--orig",
                          ftn.addr_text(OUR), "--subject", subject,
                          "--split", str(SPLIT), "--wait", "60", text_file],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL, timeout=300)
      with lock:
        posts.append(subject)
        if p.returncode != 0:
          failed_posts.append(p.stdout.decode("latin-1"))
      n += 1

  threads = [threading.Thread(target=poster, args=(k,)) for k in range(3)]
  for t in threads:
    t.start()
  for t in threads:
    t.join()
  tosser.wait(timeout=600)
  with open(log_path, "rb") as f:
    out = f.read().decode("latin-1")
  c.equal("tosser finished its toss beside the posts", tosser.returncode, 0)
  c.equal("every post was stored", failed_posts, [])
  c.equal("tosser took every packet", os.listdir(inbound), [])
  base = jamfiles.read_jam(peers.base_path(root, area))
  tossed = sorted(int(m.first(4).split()[1], 16) for m in base.messages
                  if (m.first(4) or b"").startswith(b"2:5020/100 "))
  c.equal("every tossed message is in the base",
          tossed, list(range(0, packets * per_packet + 1)))
  count = len(split_parts(TEXT, SPLIT))
  want = sorted(b"%s (%d/%d)" % (s.encode(), i, count)
                for s in posts for i in range(1, count + 1))
  got = sorted(m.first(6) or b"" for m in base.messages if m.first(2) == FROM)
  c.equal("every part of every post is in the base", got, want)
  kinds = "".join("p" if m.first(2) == FROM else "t" for m in base.messages)
  c.ok(f"posts landed between tossed messages ({len(posts)} posts)",
       kinds.find("p") < kinds.rfind("t"), kinds[:200])
  clean = all(m.fields[0] == b"JAM\0" and
              m.text.endswith(b"\r") for m in base.messages)
  c.ok("every message of the base has a header and a text", clean and
       len(base.messages) == len(base.index), out[-2000:])


def split_parts(lines: List[bytes], limit: int) -> List[List[bytes]]:
  parts: List[List[bytes]] = [[]]
  size = 0
  for line in lines:
    if parts[-1] and size + len(line) + 1 > limit:
      parts.append([])
      size = 0
    parts[-1].append(line)
    size += len(line) + 1
  return parts


def project_version() -> bytes:
  top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                     "CMakeLists.txt")
  with open(top) as f:
    m = re.search(r"project\(kwibbler VERSION ([0-9.]+)", f.read())
  return m.group(1).encode()


def post_side(c: Checks, binary: str, jamnntpd: str, work: str) -> None:
  if not binary:
    c.note("kwibbler-post not given: posting checks skipped")
    return
  os.makedirs(work, exist_ok=True)
  text_file = os.path.join(work, "report.txt")
  with open(text_file, "wb") as f:
    f.write(b"\r\n".join(TEXT[:2]) + b"\r\n" + b"\n".join(TEXT[2:]) + b"\n")
  version = project_version()
  got = export_check(c, binary, version, work, text_file)
  if jamnntpd:
    nntp_check(c, jamnntpd, version, work, got["POST.JAM"], got["msgid"])
  else:
    c.note("jamnntpd not given: news server check skipped")
  concurrent_check(c, binary, work, text_file)

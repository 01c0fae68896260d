"""Read side: bases written by a real tosser, read by kwibbler.

Packets from the scenario are tossed into JAM and *.MSG echo and netmail
areas (one of them gets a maintenance run that deletes messages); kwibbler
runs over each area and over all of them in list mode; its report bytes must
equal the model's, and every file of every base must be unchanged.
"""

import os
import re
import struct
from typing import Dict, List, Tuple

import jamfiles
import model
import peers
import scenario
from check import Checks

BANNER_RE = re.compile(rb"^Kwibblerworks/[A-Za-z0-9]+ v[0-9]+(\.[0-9]+)*")


def snapshot(root: str) -> Dict[str, bytes]:
  out = {}
  for sub in ("jam", "msg"):
    for d, _, files in os.walk(os.path.join(root, sub)):
      for name in files:
        p = os.path.join(d, name)
        with open(p, "rb") as f:
          out[p] = f.read()
  return out


def msg_files(path: str) -> List[str]:
  nums = sorted(int(n[:-4]) for n in os.listdir(path)
                if n.endswith(".msg") and n[:-4].isdigit())
  return [os.path.join(path, f"{n}.msg") for n in nums]


def jam_view_counts(path: str, kludge: bytes) -> List[Tuple[model.Addr, bytes]]:
  """Expected tallies of a JAM base from its files (used where a peer's
  maintenance run decides which messages survive): every non-empty index
  record whose header is not marked deleted and whose text lies inside the
  text file."""
  base = jamfiles.read_jam(path)
  jdt_size = os.path.getsize(path + ".jdt")
  out = []
  for m in base.messages:
    if m.attribute & jamfiles.DELETED:
      continue
    text_off = m.fields[16]
    if text_off >= 0x80000000 or text_off > jdt_size:
      continue
    orig = model.ZERO
    for kind, data in m.subfields:
      if kind == 0:
        orig = model.str_to_addr(data[:255], orig)
    kl = [(k, d[:255]) for k, d in m.subfields if k in (4, 5, 7, 2000, 2003)]
    out.append(scenario.count_jam_fields(orig, kl, kludge))
  return out


def check_toss(c: Checks, root: str, per_area, log: str) -> None:
  for a in scenario.AREAS:
    n = len(per_area[a.tag])
    c.ok(f"tosser imported {n} messages into {a.tag}",
         f"Area {a.tag} -- {n} messages" in log, log)
  c.ok("tosser reported no bad and no duplicate messages",
       re.search(r"Bad messages:\s+0\s+Duplicate messages:\s+0", log)
       is not None, log)


def check_placement(c: Checks, root: str, per_area) -> None:
  """The model of where the tosser put each line, against the files."""
  for a in scenario.AREAS:
    msgs = per_area[a.tag]
    path = peers.base_path(root, a)
    if a.fmt == "jam":
      base = jamfiles.read_jam(path)
      c.equal(f"{a.tag}: one index record per message", len(base.index),
              len(msgs))
      c.equal(f"{a.tag}: first message number", base.base_msg_num, 1)
      c.equal(f"{a.tag}: last-read file is empty",
              os.path.getsize(path + ".jlr"), 0)
      bad_k = bad_o = 0
      for m, jm in zip(msgs, base.messages):
        got_k = [(k, d) for k, d in jm.subfields if k in (4, 5, 7, 2000, 2003)]
        if got_k != scenario.jam_kludges(m):
          bad_k += 1
          if bad_k == 1:
            c.ok(f"{a.tag} #{jm.number}: control-line subfields", False,
                 f"got  {got_k}\nwant {scenario.jam_kludges(m)}")
        o = jm.first(0)
        want_o = scenario.jam_orig_field(m, m.packet_orig[0])
        if model.str_to_addr(o or b"", model.ZERO) != want_o:
          bad_o += 1
          if bad_o == 1:
            c.ok(f"{a.tag} #{jm.number}: origin subfield", False,
                 f"got {o!r} want {want_o}")
      c.ok(f"{a.tag}: control-line subfields as modelled", bad_k == 0)
      c.ok(f"{a.tag}: origin subfields as modelled", bad_o == 0)
      if len(msgs) > 128:
        c.ok(f"{a.tag}: tosser's message count is damaged beyond 128",
             base.msg_count != len(msgs))
        c.note(f"{a.tag}: the tosser's known header fault, as expected: "
               f"{len(msgs)} messages, but header MsgCount "
               f"0x{base.msg_count:08x}, ModCounter 0x{base.mod_counter:08x}")
    else:
      files = msg_files(path)
      c.equal(f"{a.tag}: one file per message", len(files), len(msgs))
      bad = 0
      for m, p in zip(msgs, files):
        with open(p, "rb") as f:
          data = f.read()
        want = scenario.stored_text_msg(m)
        cut = want.find(b"SEEN-BY:")
        stored = data[190:-1]
        net, node = struct.unpack_from("<H", data, 172)[0], \
            struct.unpack_from("<H", data, 168)[0]
        if (stored[:cut] if cut >= 0 else stored) != (want[:cut] if cut >= 0
                                                      else want) or \
            (net, node) != scenario.header_orig_msg(m):
          bad += 1
          if bad == 1:
            c.ok(f"{p}: text and origin header", False,
                 f"got  {stored[:300]!r} {net}/{node}\n"
                 f"want {want[:300]!r} {scenario.header_orig_msg(m)}")
      c.ok(f"{a.tag}: texts and header origins as modelled", bad == 0)
      if files:
        c.equal(f"{a.tag}: numbering starts at 2.msg",
                os.path.basename(files[0]), "2.msg")


def maintain(c: Checks, root: str, prefs: str, per_area) -> Dict[str, object]:
  before = {a.tag: jamfiles.read_jam(peers.base_path(root, a))
            for a in scenario.AREAS if a.keep is not None and a.fmt == "jam"}
  out = peers.run(["crashmaint", "SETTINGS", prefs, "MAINT", "PATTERN",
                   "MAINT.*"])
  survivors = {}
  for a in scenario.AREAS:
    if a.keep is None:
      continue
    path = peers.base_path(root, a)
    if a.fmt == "msg":
      files = msg_files(path)
      c.equal(f"{a.tag}: maintenance kept {a.keep} messages", len(files),
              a.keep)
      survivors[a.tag] = per_area[a.tag][-a.keep:]
    else:
      after = jamfiles.read_jam(path)
      deleted = [m.number for m in after.messages
                 if m.attribute & jamfiles.DELETED]
      damaged = [m.number for m, b in zip(after.messages,
                                          before[a.tag].messages)
                 if not m.attribute & jamfiles.DELETED and
                 m.subfields != b.subfields]
      c.ok(f"{a.tag}: maintenance marked messages deleted", len(deleted) > 0,
           out)
      c.equal(f"{a.tag}: index records stay", len(after.index),
              len(before[a.tag].index))
      c.note(f"{a.tag}: what the tosser's maintenance did (not a failure): "
             f"marked {len(deleted)} of "
             f"{len(after.index)} deleted (KEEPNUM {a.keep}); "
             f"{len(damaged)} live headers got damaged subfields; "
             f"MsgCount now 0x{after.msg_count:08x}")
  return survivors


def run_kwibbler(kwibbler: str, args: List[str], cwd: str,
                 out_name: str) -> Tuple[int, bytes, bytes, bytes]:
  """One kwibbler run writing its report to cwd/out_name, with no standard
  input: the exit code, the report's bytes (empty when it wrote none),
  standard output and standard error."""
  import subprocess
  out_path = os.path.join(cwd, out_name)
  if os.path.exists(out_path):
    os.unlink(out_path)
  p = subprocess.run([kwibbler] + args + ["/O:" + out_path], cwd=cwd,
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                     stdin=subprocess.DEVNULL, timeout=600)
  data = b""
  if os.path.exists(out_path):
    with open(out_path, "rb") as f:
      data = f.read()
  return p.returncode, data, p.stdout, p.stderr


def compare_run(c: Checks, name: str, kwibbler: str, arg1: str,
                extra: List[str], cwd: str,
                areas: List[List[Tuple[model.Addr, bytes]]], types: bytes,
                snap: Dict[str, bytes], root: str) -> None:
  rc, data, out, err = run_kwibbler(kwibbler, [arg1] + extra, cwd,
                                    "report.out")
  console = (out + err).decode("latin-1")
  c.equal(f"{name}: exit code", rc, 0)
  banner = data.split(b"\r\n", 1)[0]
  if not c.ok(f"{name}: report starts with the banner",
              BANNER_RE.match(banner) is not None,
              f"{data[:200]!r}\n{console[-2000:]}"):
    return
  want = model.expected_report(banner, arg1.encode(), areas, types)
  c.equal(f"{name}: report bytes", data, want)
  after = snapshot(root)
  changed = sorted(p for p in set(snap) | set(after)
                   if snap.get(p) != after.get(p))
  c.ok(f"{name}: every base file unchanged", not changed,
       "\n".join(changed[:20]))


def read_side(c: Checks, kwibbler: str, work: str) -> None:
  root = os.path.join(work, "toss")
  packets, per_area = scenario.build()
  prefs = peers.write_prefs(root, scenario.AREAS)
  log = peers.toss(root, prefs, packets)
  check_toss(c, root, per_area, log)
  check_placement(c, root, per_area)
  survivors = maintain(c, root, prefs, per_area)
  snap = snapshot(root)
  if not kwibbler:
    c.note("kwibbler not built: report comparisons skipped")
    return

  def counts(a: scenario.Area, kludge: bytes):
    if a.keep is not None and a.fmt == "jam":
      return jam_view_counts(peers.base_path(root, a), kludge)
    msgs = survivors.get(a.tag, per_area[a.tag])
    return [scenario.count(a, m, kludge) for m in msgs]

  for a in scenario.AREAS:
    compare_run(c, f"kwibbler {a.tag}", kwibbler, peers.base_id(root, a), [],
                work, [counts(a, b"TID")], b"21", snap, root)
  # The packet model and the file view agree on the bases no maintenance
  # touched, which backs the file view used for the maintained JAM area.
  for a in scenario.AREAS:
    if a.fmt == "jam" and a.keep is None:
      c.equal(f"{a.tag}: file view equals packet model",
              jam_view_counts(peers.base_path(root, a), b"TID"),
              [scenario.count(a, m, b"TID") for m in per_area[a.tag]])
  list_path = os.path.join(work, "areas.lst")
  with open(list_path, "w") as f:
    for a in scenario.AREAS:
      f.write(peers.base_id(root, a) + "\n")
  every = [counts(a, b"TID") for a in scenario.AREAS]
  compare_run(c, "kwibbler list mode", kwibbler, "L" + list_path, [], work,
              every, b"21", snap, root)
  compare_run(c, "kwibbler list mode /T:0321", kwibbler, "L" + list_path,
              ["/T:0321"], work, every, b"0321", snap, root)
  compare_run(c, "kwibbler list mode /K:PID", kwibbler, "L" + list_path,
              ["/K:PID", "/T:0"], work,
              [counts(a, b"PID") for a in scenario.AREAS], b"0", snap, root)

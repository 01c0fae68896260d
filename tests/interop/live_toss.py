"""Reading while a tosser writes: kwibbler runs again and again over a JAM and
a *.MSG area while the tosser imports packets into them. Every run must end
normally (exit code 0, nothing on standard error), whatever half-stored
message it meets; a run after the toss gives the exact report.

The number of messages is a setting (KW_INTEROP_TOSS_COUNT, 100,000 unless
set; see run.py)."""

import os
import subprocess
import time
from typing import List

import ftn
import model
import peers
import scenario
from check import Checks
from read_side import BANNER_RE, run_kwibbler

AREAS = [scenario.Area("TOSS.JAM", "jam"), scenario.Area("TOSS.MSG", "msg")]


def _packets(count: int):
  gen = scenario.Generator(17)
  per_area = {a.tag: [] for a in AREAS}
  packets = []
  chunk = 200
  link = scenario.LINKS[0]
  for start in range(0, count, chunk):
    msgs = []
    for i in range(start, min(count, start + chunk)):
      tag = AREAS[i % len(AREAS)].tag
      m = gen.echomail(tag)
      msgs.append(m)
      per_area[tag].append(scenario.Msg(tag, link, m, False))
    packets.append(ftn.Packet(link, scenario.OUR_AKA, msgs))
  return packets, per_area


def read_while_tossing(c: Checks, kwibbler: str, work: str,
                       count: int) -> None:
  if not kwibbler:
    c.note("kwibbler not built: reading while tossing skipped")
    return
  root = os.path.join(work, "toss")
  packets, per_area = _packets(count)
  prefs = peers.write_prefs(root, AREAS)
  inbound = os.path.join(root, "in")
  for i, p in enumerate(packets):
    with open(os.path.join(inbound, "%08x.pkt" % (i + 1)), "wb") as f:
      f.write(p.encode())
  list_path = os.path.join(work, "areas.lst")
  with open(list_path, "w") as f:
    for a in AREAS:
      f.write(peers.base_id(root, a) + "\n")
  # The tosser makes the bases as it goes; kwibbler's runs begin once both
  # exist, so that each one reads two bases being written.
  # The tosser's output goes to a file: a pipe nobody reads while it runs
  # would fill and stop it.
  out_path = os.path.join(work, "tosser.out")
  start = time.monotonic()
  with open(out_path, "wb") as out:
    tosser = subprocess.Popen(
        ["crashmail", "SETTINGS", prefs, "TOSSDIR", inbound, "NOSECURITY"],
        stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
  runs = 0
  bad: List[str] = []
  while tosser.poll() is None:
    if not (os.path.exists(peers.base_path(root, AREAS[0]) + ".jhr") and
            os.path.isdir(peers.base_path(root, AREAS[1]))):
      time.sleep(0.05)
      continue
    rc, _, _, err = run_kwibbler(kwibbler, ["L" + list_path], work,
                                 "concurrent.out")
    runs += 1
    if rc != 0 or err:
      bad.append(f"run {runs}: exit {rc}, stderr {err[:300]!r}")
  with open(out_path, "rb") as f:
    log = f.read().decode("latin-1")
  toss_secs = time.monotonic() - start
  c.equal("tosser exit code", tosser.returncode, 0)
  c.ok("tosser took every packet", not os.listdir(inbound), log[-2000:])
  c.ok(f"{runs} runs during the toss of {count} messages", runs > 0)
  c.ok("every run during the toss ended with 0 and no standard error",
       not bad, "\n".join(bad[:20]))
  c.note(f"reading while tossing: {count} messages in {toss_secs:.1f} s, "
         f"{runs} kwibbler runs meanwhile")

  rc, data, _, err = run_kwibbler(kwibbler, ["L" + list_path], work,
                                  "concurrent.out")
  c.equal("run after the toss: exit code", rc, 0)
  c.equal("run after the toss: standard error", err, b"")
  banner = data.split(b"\r\n", 1)[0]
  if not c.ok("run after the toss: report starts with the banner",
              BANNER_RE.match(banner) is not None, repr(data[:200])):
    return
  every = [[scenario.count(a, m, b"TID") for m in per_area[a.tag]]
           for a in AREAS]
  want = model.expected_report(banner, ("L" + list_path).encode(), every,
                               b"21")
  c.equal("run after the toss: report bytes", data, want)

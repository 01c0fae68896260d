"""Running the real peers: a tosser configured in a private directory, and a
JAM news server in a private network namespace."""

import os
import subprocess
from typing import Iterable, List, Optional

import ftn
from scenario import Area


def write_prefs(root: str, areas: Iterable[Area],
                nodes: Iterable[ftn.Address] = ()) -> str:
  """A tosser configuration whose every path lies below root."""
  for sub in ("in", "out", "tmp", "jam", "msg"):
    os.makedirs(os.path.join(root, sub), exist_ok=True)
  lines = [
      'SYSOP "Interop Sysop"',
      f'LOGFILE "{root}/crashmail.log"',
      "LOGLEVEL 3",
      f'DUPEFILE "{root}/dupes" 20000',
      "DUPEMODE BAD",
      "DEFAULTZONE 2",
      f'INBOUND "{root}/in"',
      f'OUTBOUND "{root}/out"',
      f'TEMPDIR "{root}/tmp"',
      f'CREATEPKTDIR "{root}/tmp"',
      f'PACKETDIR "{root}/out"',
      f'STATSFILE "{root}/stats"',
      "NOROUTE",
      "IMPORTSEENBY",
      "AKA 2:5020/1",
      "AKA 2:5020/2",
  ]
  for node in nodes:
    lines.append(f'NODE {ftn.addr_text(node)} "" ""')
  lines.append(f'AREA "BAD" 2:5020/1 JAM "{root}/jam/bad"')
  for a in areas:
    word = "NETMAIL" if a.netmail else "AREA"
    fmt = "JAM" if a.fmt == "jam" else "MSG"
    lines.append(f'{word} "{a.tag}" {ftn.addr_text(a.aka)} {fmt} '
                 f'"{base_path(root, a)}"')
    for node in ([] if a.netmail else nodes):
      lines.append(f"EXPORT {ftn.addr_text(node)}")
    if a.keep is not None:
      lines.append(f"KEEPNUM {a.keep}")
  path = os.path.join(root, "crashmail.prefs")
  with open(path, "w") as f:
    f.write("\n".join(lines) + "\n")
  return path


def base_path(root: str, a: Area) -> str:
  """JAM: the base name (no extension); *.MSG: the directory, with '/'."""
  name = a.tag.lower().replace(".", "_")
  if a.fmt == "jam":
    return f"{root}/jam/{name}"
  return f"{root}/msg/{name}/"


def base_id(root: str, a: Area) -> str:
  return ("J" if a.fmt == "jam" else "M") + base_path(root, a)


def toss(root: str, prefs: str, packets: List[ftn.Packet]) -> str:
  inbound = os.path.join(root, "in")
  for i, p in enumerate(packets):
    # The tosser takes only 8-character packet names.
    with open(os.path.join(inbound, "%08x.pkt" % (i + 1)), "wb") as f:
      f.write(p.encode())
  out = run(["crashmail", "SETTINGS", prefs, "TOSSDIR", inbound, "NOSECURITY"])
  left = os.listdir(inbound)
  if left:
    raise AssertionError(f"tosser left packets behind: {left}\n{out}")
  return out


def run(argv: List[str], check: bool = True, timeout: int = 300,
        cwd: Optional[str] = None) -> str:
  p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                     timeout=timeout, cwd=cwd, stdin=subprocess.DEVNULL)
  out = p.stdout.decode("latin-1")
  if check and p.returncode != 0:
    raise AssertionError(f"{argv} exited with {p.returncode}:\n{out}")
  return out

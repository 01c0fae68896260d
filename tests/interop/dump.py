"""Parsing the output of `interop_tool dump`."""

import dataclasses
import subprocess
from typing import List, Optional


@dataclasses.dataclass
class Dumped:
  number: int
  readable: bool = True
  orig: str = ""
  from_name: bytes = b""
  to_name: bytes = b""
  subject: bytes = b""
  text: bytes = b""


def dump(tool: str, base_id: str) -> List[Dumped]:
  out = subprocess.run([tool, "dump", base_id], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, check=True, timeout=300,
                       stdin=subprocess.DEVNULL).stdout.decode("ascii")
  msgs: List[Dumped] = []
  cur: Optional[Dumped] = None
  for line in out.splitlines():
    key, _, val = line.partition(" ")
    if key == "MSG":
      cur = Dumped(int(val))
      msgs.append(cur)
    elif cur is None:
      continue
    elif key == "UNREADABLE":
      cur.readable = False
    elif key == "ORIG":
      cur.orig = val
    elif key in ("FROM", "TO", "SUBJ", "TEXT"):
      setattr(cur, {"FROM": "from_name", "TO": "to_name", "SUBJ": "subject",
                    "TEXT": "text"}[key], bytes.fromhex(val))
  return msgs

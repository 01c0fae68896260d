"""A small independent reader of JAM files, for checking what real software
wrote (subfields, attributes, counts). It is not used to compute expected
reports: those come from the packets that went in.
"""

import dataclasses
import struct
from typing import List, Optional, Tuple

BASE_HEADER_SIZE = 1024
MSG_HEADER_SIZE = 76
DELETED = 0x80000000
SUBFIELD_AREA = 16384


@dataclasses.dataclass
class JamMessage:
  number: int
  offset: int
  attribute: int
  subfields: List[Tuple[int, bytes]]
  text: bytes
  fields: Tuple[int, ...]

  def first(self, kind: int) -> Optional[bytes]:
    for k, data in self.subfields:
      if k == kind:
        return data
    return None

  def all(self, kind: int) -> List[bytes]:
    return [data for k, data in self.subfields if k == kind]


@dataclasses.dataclass
class JamBase:
  signature: bytes
  mod_counter: int
  msg_count: int
  password_crc: int
  base_msg_num: int
  index: List[Tuple[int, int]]
  messages: List[JamMessage]


def read_jam(path: str) -> JamBase:
  with open(path + ".jhr", "rb") as f:
    jhr = f.read()
  with open(path + ".jdx", "rb") as f:
    jdx = f.read()
  with open(path + ".jdt", "rb") as f:
    jdt = f.read()
  sig, _created, mod, count, pwcrc, basenum = struct.unpack_from("<4s5I", jhr, 0)
  index = [struct.unpack_from("<2I", jdx, i) for i in range(0, len(jdx) - 7, 8)]
  base = JamBase(sig, mod, count, pwcrc, basenum, index, [])
  for k, (_crc, off) in enumerate(index):
    if off == 0xFFFFFFFF or off + MSG_HEADER_SIZE > len(jhr):
      continue
    fields = struct.unpack_from("<4s2H17I", jhr, off)
    sublen = fields[3]
    attribute = fields[14]
    text_off, text_len = fields[16], fields[17]
    # A subfield counts only when its head and data lie inside the area
    # (SubfieldLen, at most 16384 bytes, within the file); the first one that
    # does not ends the list.
    subs = []
    pos = off + MSG_HEADER_SIZE
    end = pos + min(sublen, SUBFIELD_AREA, len(jhr) - pos)
    while pos + 8 <= end:
      lo, _hi, dlen = struct.unpack_from("<2HI", jhr, pos)
      if pos + 8 + dlen > end:
        break
      subs.append((lo, jhr[pos + 8:pos + 8 + dlen]))
      pos += 8 + dlen
    base.messages.append(
        JamMessage(basenum + k, off, attribute, subs,
                   jdt[text_off:text_off + text_len], fields))
  return base

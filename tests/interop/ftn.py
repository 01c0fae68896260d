"""FidoNet type-2+ packets: a writer for the interop scenarios and a reader
for the packets that a tosser exports.

A packet is a 58-byte header, packed messages (type word 2, a fixed part, a
20-byte date text and four NUL-terminated fields), and a terminating zero
word. All integers are little-endian. Texts are bytes: no code page.
"""

import dataclasses
import struct
from typing import List, Optional, Tuple

Address = Tuple[int, int, int, int]  # zone, net, node, point

PACKET_HEADER_SIZE = 58
# Longest fields a tosser accepts (it rejects the whole packet beyond these).
MAX_NAME = 35
MAX_SUBJECT = 71

_MONTHS = [b"Jan", b"Feb", b"Mar", b"Apr", b"May", b"Jun", b"Jul", b"Aug",
           b"Sep", b"Oct", b"Nov", b"Dec"]


def addr_text(a: Address) -> str:
  """Z:N/F, plus .P for a point."""
  z, n, f, p = a
  return f"{z}:{n}/{f}" + (f".{p}" if p else "")


def parse_addr(text: str) -> Address:
  """Strict parser for the addresses the scenarios themselves write."""
  text = text.split("@", 1)[0]
  zone, rest = text.split(":", 1)
  net, rest = rest.split("/", 1)
  if "." in rest:
    node, point = rest.split(".", 1)
  else:
    node, point = rest, "0"
  return int(zone), int(net), int(node), int(point)


def fts_date(year: int, month: int, day: int, hour: int, minute: int,
             second: int) -> bytes:
  """The 19-character date text of a packed message: 'DD Mon YY  HH:MM:SS'."""
  return b"%02d %s %02d  %02d:%02d:%02d" % (day, _MONTHS[month - 1],
                                            year % 100, hour, minute, second)


@dataclasses.dataclass
class PackedMessage:
  orig_net: int
  orig_node: int
  dest_net: int
  dest_node: int
  attr: int
  date: bytes  # at most 19 bytes
  to_name: bytes
  from_name: bytes
  subject: bytes
  text: bytes  # lines end in CR; no NUL inside
  cost: int = 0

  def encode(self) -> bytes:
    for field, limit in ((self.to_name, MAX_NAME), (self.from_name, MAX_NAME),
                         (self.subject, MAX_SUBJECT), (self.date, 19)):
      if len(field) > limit or b"\0" in field:
        raise ValueError(f"field too long or holds NUL: {field!r}")
    if b"\0" in self.text:
      raise ValueError("text holds NUL")
    head = struct.pack("<7H", 2, self.orig_node, self.dest_node, self.orig_net,
                       self.dest_net, self.attr, self.cost)
    return (head + self.date.ljust(20, b"\0") + self.to_name + b"\0" +
            self.from_name + b"\0" + self.subject + b"\0" + self.text + b"\0")


@dataclasses.dataclass
class Packet:
  orig: Address
  dest: Address
  messages: List[PackedMessage]
  password: bytes = b""
  product_code: int = 0xFE  # "no product code assigned"
  date: Tuple[int, int, int, int, int, int] = (2024, 5, 17, 12, 0, 0)

  def encode(self) -> bytes:
    oz, onet, onode, opoint = self.orig
    dz, dnet, dnode, dpoint = self.dest
    year, month, day, hour, minute, second = self.date
    # Type 2+: a point sends its boss's net as orig_net with aux_net = -1
    # only in old software; this writer always gives the real net.
    head = struct.pack(
        "<12H2B8s4H2B5H4s",
        onode, dnode, year, month - 1, day, hour, minute, second,
        0,  # baud
        2,  # packet version
        onet, dnet,
        self.product_code & 0xFF, 1,  # product code low, revision major
        self.password.ljust(8, b"\0")[:8],
        oz, dz,  # zones (type 2 position)
        0,  # aux net
        0x0100,  # capability word, byte-swapped copy
        self.product_code >> 8, 0,  # product code high, revision minor
        0x0001,  # capability word: type 2+
        oz, dz, opoint, dpoint,
        b"\0\0\0\0")
    assert len(head) == PACKET_HEADER_SIZE
    body = b"".join(m.encode() for m in self.messages)
    return head + body + b"\0\0"


def _take_cstr(data: bytes, pos: int, limit: Optional[int] = None
               ) -> Tuple[bytes, int]:
  end = data.index(b"\0", pos)
  if limit is not None and end - pos > limit:
    raise ValueError(f"field at {pos} longer than {limit}")
  return data[pos:end], end + 1


def read_packet(data: bytes) -> Packet:
  """Parse a type-2 or type-2+ packet (as a tosser exports it)."""
  if len(data) < PACKET_HEADER_SIZE + 2:
    raise ValueError("packet too short")
  f = struct.unpack("<12H2B8s4H2B5H4s", data[:PACKET_HEADER_SIZE])
  (onode, dnode, year, month, day, hour, minute, second, _baud, version, onet,
   dnet, pcl, _rev, password, qoz, qdz, _aux, capv, pch, _revmin, cap, oz, dz,
   opoint, dpoint, _pd) = f
  if version != 2:
    raise ValueError(f"packet version {version}")
  plus = cap == 0x0001 and capv == 0x0100
  if not plus:
    oz, dz, opoint, dpoint = qoz, qdz, 0, 0
  pkt = Packet(orig=(oz, onet, onode, opoint), dest=(dz, dnet, dnode, dpoint),
               messages=[], password=password.rstrip(b"\0"),
               product_code=pcl | (pch << 8),
               date=(year, month + 1, day, hour, minute, second))
  pos = PACKET_HEADER_SIZE
  while True:
    if pos + 2 > len(data):
      raise ValueError("packet ends without terminator")
    (kind,) = struct.unpack_from("<H", data, pos)
    if kind == 0:
      break
    if kind != 2:
      raise ValueError(f"message type {kind} at {pos}")
    (_t, m_onode, m_dnode, m_onet, m_dnet, attr,
     cost) = struct.unpack_from("<7H", data, pos)
    pos += 14
    date = data[pos:pos + 20].split(b"\0", 1)[0]
    pos += 20
    to_name, pos = _take_cstr(data, pos, MAX_NAME)
    from_name, pos = _take_cstr(data, pos, MAX_NAME)
    subject, pos = _take_cstr(data, pos, MAX_SUBJECT)
    text, pos = _take_cstr(data, pos)
    pkt.messages.append(PackedMessage(m_onet, m_onode, m_dnet, m_dnode, attr,
                                      date, to_name, from_name, subject, text,
                                      cost))
  return pkt

"""The read-side scenario: echomail and netmail from many systems, written as
type-2+ packets, and the model of where a tosser puts each line (JAM
subfields or *.MSG text), from which the expected kwibbler reports follow.

Everything is generated from a fixed seed, so a run is reproducible.
"""

import dataclasses
import random
from typing import Dict, List, Optional, Tuple

import ftn
import model

OUR_AKA = (2, 5020, 1, 0)
NETMSG_AKA = (2, 5020, 2, 0)
LINKS = [(2, 5020, 100, 0), (2, 5020, 101, 0), (1, 250, 25, 0)]

JAM_KLUDGE_CAP = 99  # the tosser cuts a stored control line to this length


@dataclasses.dataclass
class Area:
  tag: str
  fmt: str  # "jam" or "msg"
  netmail: bool = False
  keep: Optional[int] = None  # KEEPNUM for the maintenance run
  aka: Tuple[int, int, int, int] = OUR_AKA


@dataclasses.dataclass
class Msg:
  area: str
  packet_orig: Tuple[int, int, int, int]
  packed: ftn.PackedMessage
  netmail: bool


AREAS = [
    Area("FIDO.BIG", "jam"),       # more than 128 messages
    Area("FIDO.SMALL", "jam"),
    Area("MSG.BIG", "msg"),
    Area("MSG.SMALL", "msg"),
    Area("MAINT.JAM", "jam", keep=60),
    Area("MAINT.MSG", "msg", keep=60),
    Area("NETMAIL", "jam", netmail=True),
    Area("NETMSG", "msg", netmail=True, aka=NETMSG_AKA),
]

PROGRAMS = [
    b"GoldED+/LNX 1.1.5-b20170303",
    b"hpt 1.9.0-cur 2019-01-01",
    b"CrashMail II/Linux 1.7",
    b"FastEcho 1.46 beta",
    b"SqaFix 1.2",
    b"Mystic 1.12 A46",
    b"BBBS/Li6 v4.10 Toy-5",
    b"WWIV 5.7",
]
PIDS = [b"GoldED+/W32-MSVC 1.1.5", b"Hpt 1.9.0", b"Synchronet 3.19b",
        b"MsgEd/LNX 6.3"]

FIRST = [b"Ivan", b"J\xf6rg", b"Bj\xf6rn", b"\x8c\xa0\xe0\xa8\xef", b"Sam",
         b"Ren\xe9", b"Ana", b"Kurt"]
LAST = [b"Petrov", b"M\xfcller", b"\xc5str\xf6m", b"Smith", b"Dupont",
        b"\x88\xa2\xa0\xad\xae\xa2", b"Lee"]


def _systems(rng: random.Random, count: int):
  out = []
  for _ in range(count):
    zone = rng.choice([1, 2, 2, 2, 3, 4])
    net = rng.randint(1, 32000)
    node = rng.randint(1, 999)
    point = rng.choice([0, 0, 0, rng.randint(1, 300)])
    out.append((zone, net, node, point))
  return out


def _seen_by(rng: random.Random, long: bool) -> bytes:
  nets = sorted(rng.sample(range(100, 9999), 40 if long else 2))
  words = [b"%d/%d" % (n, rng.randint(1, 999)) for n in nets]
  lines, cur = [], b"SEEN-BY:"
  for w in words:
    if long or len(cur) + len(w) < 76:
      cur += b" " + w
    else:
      lines.append(cur)
      cur = b"SEEN-BY: " + w
  lines.append(cur)
  return b"".join(line + b"\r" for line in lines)


class Generator:
  def __init__(self, seed: int = 9):
    self.rng = random.Random(seed)
    self.serial = 0x1000
    self.systems = _systems(self.rng, 60)

  def _serial(self) -> bytes:
    self.serial += 1
    return b"%08x" % self.serial

  def _name(self) -> bytes:
    return (self.rng.choice(FIRST) + b" " + self.rng.choice(LAST))[:35]

  def _tid_lines(self) -> Tuple[List[bytes], List[bytes]]:
    """(lines in the control block, control lines in the body)."""
    rng = self.rng
    prog = rng.choice(PROGRAMS)
    kind = rng.choices(
        ["plain", "none", "two", "lower", "nocolon", "trailing", "body",
         "long", "lead", "nospace"],
        [40, 10, 6, 4, 4, 5, 4, 2, 2, 2])[0]
    if kind == "plain":
      return [b"\x01TID: " + prog], []
    if kind == "none":
      return [], []
    if kind == "two":
      return [b"\x01TID: " + prog, b"\x01TID: " + rng.choice(PROGRAMS)], []
    if kind == "lower":
      return [b"\x01tid: " + prog], []
    if kind == "nocolon":
      return [b"\x01TID " + prog], []
    if kind == "trailing":
      return [b"\x01TID: " + prog + b"   "], []
    if kind == "body":
      return [], [b"\x01TID: " + prog]
    if kind == "long":
      return [b"\x01TID: " + prog + b" " + b"z" * 280], []
    if kind == "lead":
      return [b"\x01 TID: " + prog], []
    return [b"\x01TID:" + prog], []

  def echomail(self, area: str) -> ftn.PackedMessage:
    rng = self.rng
    system = rng.choice(self.systems)
    lines = [b"AREA:" + area.encode()]
    if rng.random() < 0.9:
      text = ftn.addr_text(system).encode()
      if rng.random() < 0.15:
        text += b"@fidonet"
      lines.append(b"\x01MSGID: " + text + b" " + self._serial() +
                   (b"  " if rng.random() < 0.05 else b""))
    if rng.random() < 0.2:
      lines.append(b"\x01REPLY: 2:5020/9 0badf00d")
    if rng.random() < 0.3:
      lines.append(b"\x01PID: " + rng.choice(PIDS))
    if rng.random() < 0.2:
      lines.append(b"\x01CHRS: CP866 2")
    head, body_kludges = self._tid_lines()
    lines += head
    lines.append(b"Hello " + self._name() + b",")
    lines.append(b"")
    lines += body_kludges
    lines.append(b"Some text \x9f\xe4 here.")
    origin = rng.random()
    if origin < 0.8:
      oaddr = system
      if system[3] and rng.random() < 0.3:
        oaddr = system[:3] + (0,)  # a point under its boss's origin line
      text = ftn.addr_text(oaddr).encode()
      if rng.random() < 0.1:
        text += b"@fidonet"
      lines.append(b" * Origin: Station " + self._name() + b" (" + text + b")")
    elif origin < 0.9:
      lines.append(b" * Origin: no address here")
    body = b"".join(line + b"\r" for line in lines)
    body += _seen_by(rng, rng.random() < 0.1)
    body += b"\x01PATH: 5020/100\r"
    subj = b"Re: t\xe9st " + b"%d" % rng.randint(1, 99)
    return ftn.PackedMessage(5020, 100, 5020, 1, 0,
                             ftn.fts_date(2024, 5, 17, 12, 0, 0),
                             b"All" if rng.random() < 0.7 else self._name(),
                             self._name(), subj, body)

  def netmail(self, dest, packet_zone: int) -> ftn.PackedMessage:
    rng = self.rng
    system = rng.choice(self.systems)
    lines = []
    intl = rng.random() < 0.8
    if intl:
      lines.append(b"\x01INTL " + ftn.addr_text(dest[:3] + (0,)).encode() +
                   b" " + ftn.addr_text(system[:3] + (0,)).encode())
    if system[3]:
      lines.append(b"\x01FMPT %d" % system[3])
    if rng.random() < 0.8:
      maddr = system if rng.random() < 0.9 else self.rng.choice(self.systems)
      lines.append(b"\x01MSGID: " + ftn.addr_text(maddr).encode() + b" " +
                   self._serial())
    head, body_kludges = self._tid_lines()
    lines += head
    lines.append(b"Private words for you.")
    lines += body_kludges
    body = b"".join(line + b"\r" for line in lines)
    if not intl:
      system = (packet_zone,) + system[1:]
    return ftn.PackedMessage(system[1], system[2], dest[1], dest[2], 1,
                             ftn.fts_date(2024, 5, 18, 8, 30, 0), b"Sysop",
                             self._name(), b"private %d" % rng.randint(1, 9),
                             body)


def build(seed: int = 9) -> Tuple[List[ftn.Packet], Dict[str, List[Msg]]]:
  """The packets to toss and, per area tag, the messages in toss order."""
  gen = Generator(seed)
  counts = {"FIDO.BIG": 300, "FIDO.SMALL": 40, "MSG.BIG": 300,
            "MSG.SMALL": 40, "MAINT.JAM": 150, "MAINT.MSG": 150}
  per_area: Dict[str, List[Msg]] = {a.tag: [] for a in AREAS}
  packets: List[ftn.Packet] = []
  pending = [tag for tag, n in counts.items() for _ in range(n)]
  gen.rng.shuffle(pending)
  chunk = 120
  for start in range(0, len(pending), chunk):
    link = LINKS[(start // chunk) % len(LINKS)]
    msgs = []
    for tag in pending[start:start + chunk]:
      m = gen.echomail(tag)
      msgs.append(m)
      per_area[tag].append(Msg(tag, link, m, False))
    packets.append(ftn.Packet(link, OUR_AKA, msgs))
  # Netmail: to the JAM netmail area's address and to the *.MSG one's.
  for dest, tag in ((OUR_AKA, "NETMAIL"), (NETMSG_AKA, "NETMSG")):
    link = LINKS[0]
    msgs = []
    for _ in range(25):
      m = gen.netmail(dest, link[0])
      msgs.append(m)
      per_area[tag].append(Msg(tag, link, m, True))
    packets.append(ftn.Packet(link, dest, msgs))
  return packets, per_area


# --- where the tosser puts the lines -----------------------------------------

def _lines(text: bytes) -> List[bytes]:
  parts = text.split(b"\r")
  if parts and parts[-1] == b"":
    parts.pop()
  return parts


def _strict_addr(text: bytes) -> Optional[model.Addr]:
  try:
    return ftn.parse_addr(text.decode("ascii"))
  except (ValueError, UnicodeDecodeError):
    return None


def stored_text_msg(m: Msg) -> bytes:
  """The *.MSG text: the packet text without its AREA line (control lines
  stay byte for byte)."""
  text = m.packed.text
  if not m.netmail and text.startswith(b"AREA:"):
    text = text[text.index(b"\r") + 1:]
  return text


def header_orig_msg(m: Msg) -> Tuple[int, int]:
  """OrigNet/OrigNode of a *.MSG header: 0 for echomail; for netmail the
  INTL origin when there is one, else the packed message's origin."""
  if not m.netmail:
    return 0, 0
  for line in _lines(m.packed.text):
    if line.startswith(b"\x01INTL "):
      words = line.split(b" ")
      a = _strict_addr(words[2]) if len(words) > 2 else None
      if a:
        return a[1], a[2]
  return m.packed.orig_net, m.packed.orig_node


def jam_kludges(m: Msg) -> List[Tuple[int, bytes]]:
  """(kind, data) of the control-line subfields, in order: the byte 1 and
  surrounding blanks dropped, each line cut to 99 bytes; MSGID, REPLY, PID
  by their own kinds; INTL, FMPT, TOPT, PATH and FLAGS not as kludges."""
  out = []
  for line in _lines(m.packed.text):
    if line[:1] != b"\x01":
      continue
    data = line[1:JAM_KLUDGE_CAP + 1].strip(b" ")
    for prefix, kind in ((b"MSGID:", 4), (b"REPLY:", 5), (b"PID:", 7)):
      if data.startswith(prefix):
        out.append((kind, data[len(prefix):].strip(b" ")))
        break
    else:
      if data.startswith((b"INTL", b"FMPT", b"TOPT", b"PATH:", b"FLAGS")):
        continue
      out.append((2000, data))
  return out


def jam_orig_field(m: Msg, packet_zone: int) -> model.Addr:
  """The origin-address subfield: echomail from the last origin line's
  parenthesised address (0:0/0 when it has none); netmail from INTL, the
  packet zone and the packed message, with the FMPT point."""
  lines = _lines(m.packed.text)
  if not m.netmail:
    origin = [l for l in lines if l.startswith(b" * Origin:")]
    if not origin or b"(" not in origin[-1]:
      return model.ZERO
    inner = origin[-1].rsplit(b"(", 1)[1].split(b")", 1)[0]
    return _strict_addr(inner) or model.ZERO
  z, n, f, p = packet_zone, m.packed.orig_net, m.packed.orig_node, 0
  for line in lines:
    words = line.split(b" ")
    if line.startswith(b"\x01INTL ") and len(words) > 2:
      a = _strict_addr(words[2])
      if a:
        z, n, f = a[:3]
    elif line.startswith(b"\x01FMPT ") and len(words) > 1:
      p = int(words[1])
  return (z, n, f, p)


def count_msg(m: Msg, kludge: bytes) -> Tuple[model.Addr, bytes]:
  text = stored_text_msg(m)
  net, node = header_orig_msg(m)
  a = model.origin_from_lines(model.text_lines(text, 255), (0, net, node, 0))
  if a[0] == 0:
    a = (2,) + a[1:]
  return a, model.value_of(text, kludge)


def jam_text_lines(kludges: List[Tuple[int, bytes]]) -> List[bytes]:
  prefix = {4: b"\x01MSGID: ", 5: b"\x01REPLY: ", 7: b"\x01PID: ",
            2000: b"\x01", 2003: b"\x01FLAGS: "}
  return [(prefix[k] + d)[:255] for k, d in kludges if k in prefix]


def count_jam_fields(orig: model.Addr, kludges: List[Tuple[int, bytes]],
                     kludge: bytes) -> Tuple[model.Addr, bytes]:
  """A JAM message as the reader presents it: the control lines from the
  subfields; a non-zero origin subfield rewrites (or adds) the MSGID line,
  so it is the origin; otherwise the MSGID line decides."""
  lines = jam_text_lines(kludges)
  if orig[0] != 0:
    a = orig
  else:
    a = model.origin_from_lines(lines, model.ZERO)
  text = b"".join(l + b"\r" for l in lines)
  return a, model.value_of(text, kludge)


def count_jam(m: Msg, kludge: bytes) -> Tuple[model.Addr, bytes]:
  return count_jam_fields(jam_orig_field(m, m.packet_orig[0]), jam_kludges(m),
                          kludge)


def count(area: Area, m: Msg, kludge: bytes) -> Tuple[model.Addr, bytes]:
  return count_jam(m, kludge) if area.fmt == "jam" else count_msg(m, kludge)

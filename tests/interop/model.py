"""The interop tests' own model of a kwibbler run: from the messages as they
should appear in a base, the origin address and the counted control line of
each, the tally, the cut/merge passes and the report bytes.

It is written from the program's documented behaviour, not from its code:
addresses parsed by the rules of MSGID, INTL and FMPT lines, the first line
that starts with the byte 1, the kludge name and a colon (at most 254
characters), one entry per distinct (address, value) pair, largest count
first with ties in order of first appearance.
"""

from typing import Iterable, List, Optional, Sequence, Tuple

Addr = Tuple[int, int, int, int]
ZERO: Addr = (0, 0, 0, 0)


# --- numbers, words and addresses -----------------------------------------

def _s16(v: int) -> int:
  v &= 0xFFFF
  return v - 0x10000 if v >= 0x8000 else v


def str_to_int32(text: bytes) -> Optional[int]:
  i = 0
  while i < len(text) and text[i] == 0x20:
    i += 1
  neg = False
  if i < len(text) and text[i] in b"+-":
    neg = text[i] == ord("-")
    i += 1
  digits = text[i:]
  if digits.startswith(b"$"):
    digits = digits[1:]
    if not digits or any(c not in b"0123456789abcdefABCDEF" for c in digits):
      return None
    v = 0
    for c in digits:
      v = ((v << 4) | int(chr(c), 16)) & 0xFFFFFFFF
    if v >= 0x80000000:
      v -= 0x100000000
  else:
    if not digits or any(c not in b"0123456789" for c in digits):
      return None
    v = 0
    for c in digits:
      v = v * 10 + (c - 48)
      if v > 2147483647:
        return None
  return -v if neg else v


def str_to_int16(text: bytes) -> Tuple[int, bool]:
  if not text:
    return 0, True
  v = str_to_int32(text)
  if v is None:
    return 0, False
  return _s16(v), True


def extract_word(delims: bytes, text: bytes, n: int) -> bytes:
  words = [w for w in _split_any(text, delims) if w]
  return words[n - 1][:255] if 1 <= n <= len(words) else b""


def _split_any(text: bytes, delims: bytes) -> List[bytes]:
  out, cur = [], bytearray()
  for c in text:
    if c in delims:
      out.append(bytes(cur))
      cur = bytearray()
    else:
      cur.append(c)
  out.append(bytes(cur))
  return out


def str_to_addr(text: bytes, a: Addr) -> Addr:
  """The library's address parser: only the parts the text form gives change;
  a failing number sets its part to 0 and stops."""
  z, n, f, p = a
  s = text
  if not s:
    return a
  if s[:1] in (b"/", b":"):
    s = s[1:]
  if b"@" in s:
    s = s.split(b"@", 1)[0]
  if not s:
    return a
  parts = [z, n, f, p]

  def conv(steps):
    for word, idx in steps:
      v, ok = str_to_int16(word)
      parts[idx] = v
      if not ok:
        return

  if b":" in s and b"/" in s:
    conv([(extract_word(b":/.", s, k + 1), k) for k in range(4)])
  elif b":" in s:
    conv([(extract_word(b":/.", s, 1), 0), (extract_word(b":/.", s, 2), 1)])
  elif b"/" in s:
    conv([(extract_word(b"/", s, 1), 1), (extract_word(b"./", s, 2), 2),
          (extract_word(b"./", s, 3), 3)])
  elif s[:1] == b".":
    conv([(s[1:], 3)])
  else:
    conv([(extract_word(b".", s, 1), 2), (extract_word(b".", s, 2), 3)])
  return tuple(parts)  # type: ignore[return-value]


def scan_orig(line: bytes, a: Addr) -> Addr:
  if line.startswith(b"\x01MSGID:"):
    return str_to_addr(extract_word(b" ", line, 2), a)
  if line.startswith(b"\x01INTL"):
    z, n, f, _ = str_to_addr(extract_word(b" ", line, 3), a)
    return (z, n, f, a[3])
  if line.startswith(b"\x01FMPT"):
    v, _ = str_to_int16(extract_word(b" ", line, 2))
    return (a[0], a[1], a[2], v)
  return a


def addr4d(a: Addr) -> str:
  return f"{a[0]}:{a[1]}/{a[2]}.{a[3]}"


# --- lines -----------------------------------------------------------------

def text_lines(text: bytes, limit: int) -> List[bytes]:
  """Lines as the library reads them: ended by CR or LF, a LF right after a
  line end belongs to it; each line keeps at most `limit` bytes."""
  out, i = [], 0
  while i < len(text):
    j = i
    while j < len(text) and text[j] not in (10, 13):
      j += 1
    out.append(text[i:j][:limit])
    if j >= len(text):
      break
    j += 1
    if j < len(text) and text[j] == 10:
      j += 1
    i = j
  return out


def origin_from_lines(lines: Iterable[bytes], start: Addr) -> Addr:
  a = start
  for line in lines:
    if line[:1] == b"\x01":
      a = scan_orig(line[:255], a)
  return a


def find_kludge(text: bytes, name: bytes) -> Optional[bytes]:
  for line in text_lines(text, 254):
    if line.startswith(name):
      return line
  return None


def value_of(text: bytes, kludge: bytes) -> bytes:
  line = find_kludge(text, b"\x01" + kludge + b":")
  return b"@" + (line[1:] if line is not None else b"empty")


# --- tally and report --------------------------------------------------------

class Tally:
  def __init__(self):
    self.entries: List[List] = []  # [addr, value, count]
    self._seen = set()

  def add(self, addr: Addr, value: bytes) -> None:
    key = (addr, value)
    if key not in self._seen:
      self._seen.add(key)
      self.entries.append([addr, value, 1])


def _sort_types(types: bytes) -> bytes:
  def key(c):
    d = c - 48 if 48 <= c <= 57 else 0
    return 10 if d == 0 else d
  t = list(types)
  swapped = True
  while swapped:
    swapped = False
    for i in range(1, len(t)):
      if key(t[i - 1]) < key(t[i]):
        t[i - 1], t[i] = t[i], t[i - 1]
        swapped = True
  return bytes(t)


def _cut(value: bytes, n: int) -> bytes:
  spaces = 0
  for i in range(1, len(value)):
    if value[i] == 0x20:
      spaces += 1
      if spaces == n:
        return value[:i]
  return value


def report(banner: bytes, arg1: bytes, tally: Tally,
           types: bytes = b"21") -> bytes:
  lines = [banner, b"", b"statistics of " + arg1]
  entries = [list(e) for e in tally.entries]
  for ch in _sort_types(types):
    if ch == ord("0"):
      lines += [b"", b" on all words", b""]
    else:
      n = (ch - 48 if 48 <= ch <= 57 else 0) + 1
      lines += [b"", b" on %d words" % (n - 1), b""]
      for e in entries:
        e[1] = _cut(e[1], n)
    merged: List[List] = []
    index = {}
    for e in entries:
      if e[1] in index:
        index[e[1]][2] += e[2]
      else:
        index[e[1]] = e
        merged.append(e)
    entries = merged
    # Stable sort by descending count keeps first-seen order among ties.
    for e in sorted(entries, key=lambda e: -e[2]):
      lines.append(e[1] + b" - %d" % e[2])
  return b"".join(line + b"\r\n" for line in lines)


def expected_report(banner: bytes, arg1: bytes,
                    areas: Sequence[Sequence[Tuple[Addr, bytes]]],
                    types: bytes = b"21") -> bytes:
  tally = Tally()
  for area in areas:
    for addr, value in area:
      tally.add(addr, value)
  return report(banner, arg1, tally, types)

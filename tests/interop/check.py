"""Small test harness: named checks, a failure list and a summary, so that
one run reports every failing case instead of stopping at the first."""

import sys
import traceback


class Checks:
  def __init__(self, verbose: bool = False):
    self.failures = []
    self.passed = 0
    self.verbose = verbose
    self.notes = []

  def ok(self, name: str, cond: bool, detail: str = "") -> bool:
    if cond:
      self.passed += 1
      if self.verbose:
        print(f"  ok   {name}")
    else:
      self.failures.append(name)
      print(f"  FAIL {name}")
      if detail:
        for line in detail.rstrip("\n").split("\n")[:60]:
          print(f"       {line}")
    sys.stdout.flush()
    return cond

  def equal(self, name: str, got, want) -> bool:
    if got == want:
      return self.ok(name, True)
    return self.ok(name, False, diff(got, want))

  def run(self, name: str, fn, *args):
    print(f"== {name}")
    sys.stdout.flush()
    try:
      return fn(self, *args)
    except Exception:  # a broken step is one failure; the others still run
      self.ok(name, False, traceback.format_exc())
      return None

  def note(self, text: str) -> None:
    self.notes.append(text)
    print(f"  info {text}")

  def summary(self) -> int:
    print(f"\n{self.passed} checks passed, {len(self.failures)} failed")
    for f in self.failures:
      print(f"  failed: {f}")
    return 1 if self.failures else 0


def diff(got, want) -> str:
  if isinstance(got, bytes) and isinstance(want, bytes):
    g, w = got.split(b"\r\n"), want.split(b"\r\n")
    out = []
    for i in range(max(len(g), len(w))):
      a = g[i] if i < len(g) else None
      b = w[i] if i < len(w) else None
      if a != b:
        out.append(f"line {i + 1}: got {a!r}")
        out.append(f"        want {b!r}")
      if len(out) > 40:
        break
    return "\n".join(out) or "(lengths differ)"
  return f"got  {got!r}\nwant {want!r}"

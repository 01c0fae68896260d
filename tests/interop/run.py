"""Entry point of the interoperability checks (called by scripts/interop.sh).

  run.py --work DIR [--kwibbler PATH] [--writer PATH] [--jamnntpd PATH]
         [--post PATH] [--fixtures DIR]
         [--only read,write,fixtures,post,concurrent]

KW_INTEROP_TOSS_COUNT sets how many messages the tosser imports while
kwibbler reads ("concurrent"): 100,000 unless set (about 80 s).

Ends with exit code 1 when any check failed.
"""

import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from check import Checks  # noqa: E402
import read_side  # noqa: E402


def main() -> int:
  ap = argparse.ArgumentParser()
  ap.add_argument("--work", required=True)
  ap.add_argument("--kwibbler", default="")
  ap.add_argument("--writer", default="")
  ap.add_argument("--jamnntpd", default="")
  ap.add_argument("--fixtures", default="")
  ap.add_argument("--post", default="")
  ap.add_argument("--only", default="read,write,fixtures,post,concurrent")
  ap.add_argument("--verbose", action="store_true")
  args = ap.parse_args()
  only = set(args.only.split(","))
  for name in ("work", "kwibbler", "writer", "jamnntpd", "fixtures", "post"):
    if getattr(args, name):
      setattr(args, name, os.path.abspath(getattr(args, name)))
  if os.path.exists(args.work):
    shutil.rmtree(args.work)
  os.makedirs(args.work)
  c = Checks(args.verbose)
  if "read" in only:
    c.run("read side: tossed bases", read_side.read_side, args.kwibbler,
          os.path.join(args.work, "read"))
  if "fixtures" in only:
    import fixtures
    c.run("fixtures: real JAM bases", fixtures.fixtures, args.kwibbler,
          args.writer, args.fixtures, os.path.join(args.work, "fixtures"))
  if "write" in only:
    import write_side
    c.run("write side: library bases read by real software",
          write_side.write_side, args.writer, args.jamnntpd,
          os.path.join(args.work, "write"))
  if "post" in only:
    import post_side
    c.run("posting: kwibbler-post beside real software", post_side.post_side,
          args.post, args.jamnntpd, os.path.join(args.work, "post"))
  if "concurrent" in only:
    import live_toss
    c.run("reading while a tosser writes", live_toss.read_while_tossing,
          args.kwibbler, os.path.join(args.work, "concurrent"),
          int(os.environ.get("KW_INTEROP_TOSS_COUNT", "100000")))
  return c.summary()


if __name__ == "__main__":
  sys.exit(main())

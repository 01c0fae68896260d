// Times KindTally::Add alone over the messages of a real base: the fields
// the kinds count are read once into memory, then added to a fresh tally
// in several rounds. Between two messages a stretch of a large buffer as
// long as the message's text is copied, as the reading of the base moves
// that much through the caches, so that the tables meet the cache misses
// they meet in a run. Prints the nanoseconds per message of the copies
// alone and of the copies with Add (the best of the rounds), and the time
// of merging the tally of each of several ranges in order.
//
//   kinds_bench <base id> [rounds] [ranges]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "opener/opener.h"
#include "stats/body_scan.h"
#include "stats/kind_tally.h"

namespace {

struct Stored {
  kw::FtnAddress orig;
  std::size_t from = 0, to = 0, subject = 0, charset = 0;  // indexes into texts
  int64_t text_bytes = 0, body = 0, quoted = 0;
  bool dated = false;
  int64_t date_key = 0;
  uint16_t hour = 0;
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kinds_bench <base id> [rounds] [ranges]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const int ranges = argc > 3 ? std::atoi(argv[3]) : 15;
  std::unique_ptr<kw::MessageBase> base;
  if (!kw::OpenBaseById(argv[1], base, true)) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  std::deque<std::string> texts;
  std::vector<Stored> msgs;
  const std::string name = "\x01TID:";
  kw::ScanFields fields;
  std::string line, join;
  base->SeekMsg(1);
  while (base->HasMsg()) {
    kw::FtnAddress orig;
    bool found = false;
    if (base->ScanMsgFields(name, orig, line, found, fields)) {
      Stored s;
      s.orig = orig;
      const kw::BodyFigures body =
          kw::ReadBodyOfPieces(fields.text, fields.text_parts, join, fields.bodiless);
      for (auto [view, index] : {std::pair{fields.from, &s.from}, {fields.to, &s.to},
                                 {fields.subject, &s.subject}, {body.charset, &s.charset}}) {
        *index = texts.size();
        texts.emplace_back(view);
      }
      s.text_bytes = static_cast<int64_t>(fields.TextSize());
      s.body = body.body;
      s.quoted = body.quoted;
      s.dated = kw::DateKey(fields.written, s.date_key);
      s.hour = fields.written.Hour;
      msgs.push_back(s);
    }
    base->NextMsg();
  }
  kw::CloseBaseById(base);
  std::vector<kw::KindMessage> stream(msgs.size());
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    const Stored& s = msgs[i];
    kw::KindMessage& m = stream[i];
    m.orig = s.orig;
    m.from = texts[s.from];
    m.to = texts[s.to];
    m.subject = texts[s.subject];
    m.charset = texts[s.charset];
    m.text_bytes = s.text_bytes;
    m.body_bytes = s.body;
    m.quoted_bytes = s.quoted;
    m.dated = s.dated;
    m.date_key = s.date_key;
    m.hour = s.hour;
  }
  // The copies: through a buffer larger than the last level of cache.
  std::vector<char> src(std::size_t{256} << 20, 'x');
  std::vector<char> dst(std::size_t{1} << 16);
  std::size_t at = 0;
  const auto copy = [&](int64_t n) {
    const std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(n), dst.size());
    if (at + len > src.size()) at = 0;
    std::memcpy(dst.data(), src.data() + at, len);
    at += len;
  };
  double best_copy = 1e30, best_add = 1e30, best_merge = 1e30;
  int64_t check = 0;
  for (int r = 0; r < rounds; ++r) {
    double t0 = Now();
    for (const kw::KindMessage& m : stream)
      copy(m.text_bytes);
    best_copy = std::min(best_copy, Now() - t0);
    {
      kw::KindTally tally;
      t0 = Now();
      for (const kw::KindMessage& m : stream) {
        copy(m.text_bytes);
        tally.Add(m);
      }
      best_add = std::min(best_add, Now() - t0);
      check += static_cast<int64_t>(tally.Subjects().Rows().size());
    }
    {
      std::vector<kw::KindTally> parts(static_cast<std::size_t>(ranges));
      for (std::size_t i = 0; i < stream.size(); ++i)
        parts[i * parts.size() / stream.size()].Add(stream[i]);
      kw::KindTally merged;
      t0 = Now();
      for (kw::KindTally& p : parts)
        merged.Merge(p);
      (void)merged.Subjects();
      best_merge = std::min(best_merge, Now() - t0);
      check += static_cast<int64_t>(merged.Subjects().Rows().size());
    }
  }
  const double n = static_cast<double>(stream.size());
  std::printf("messages %zu  copies %.1f ns  copies+Add %.1f ns  Add %.1f ns/message  merge of %d: %.1f ms  (%lld)\n",
              stream.size(), best_copy / n * 1e9, best_add / n * 1e9,
              (best_add - best_copy) / n * 1e9, ranges, best_merge * 1e3,
              static_cast<long long>(check));
  return 0;
}

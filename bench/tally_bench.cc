// Times TallyList::Add alone over a stream of pairs shaped like the bench
// bases' (many messages from a few tens of thousands of systems, each using
// a few of some hundred program versions), and over a stream of distinct
// pairs. Prints the nanoseconds per Add (the best of several rounds) and the
// number of pairs, so that two builds of the tally can be set side by side.
//
//   tally_bench [messages] [systems] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "stats/tally.h"

namespace {

struct Pair {
  kw::FtnAddress addr;
  std::string value;
};

kw::FtnAddress SystemAddr(int s) {
  kw::FtnAddress a;
  a.Zone = static_cast<int16_t>(1 + s % 4);
  a.Net = static_cast<int16_t>(100 + s / 50);
  a.Node = static_cast<int16_t>(s % 50 * 7);
  a.Point = static_cast<int16_t>(s % 11 == 0 ? 1 : 0);
  return a;
}

std::vector<Pair> SharedStream(int messages, int systems, std::mt19937& rng) {
  std::vector<std::string> programs;
  for (int p = 0; p < 300; ++p)
    programs.push_back("@TID: Prog" + std::to_string(p) + " " + std::to_string(1 + p % 3) + "." +
                       std::to_string(p % 17));
  std::vector<std::vector<int>> used(static_cast<std::size_t>(systems));
  for (auto& u : used) {
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k)
      u.push_back(static_cast<int>(rng() % programs.size()));
  }
  std::vector<Pair> stream;
  stream.reserve(static_cast<std::size_t>(messages));
  for (int m = 0; m < messages; ++m) {
    const int s = static_cast<int>(rng() % static_cast<unsigned>(systems));
    const auto& u = used[static_cast<std::size_t>(s)];
    stream.push_back(
        {SystemAddr(s),
         rng() % 10 == 0 ? "@empty" : programs[static_cast<std::size_t>(u[rng() % u.size()])]});
  }
  return stream;
}

std::vector<Pair> DistinctStream(int messages) {
  std::vector<Pair> stream;
  stream.reserve(static_cast<std::size_t>(messages));
  for (int m = 0; m < messages; ++m)
    stream.push_back({SystemAddr(m), "@TID: Prog" + std::to_string(m % 300) + " 1.0"});
  return stream;
}

void Time(const char* label, const std::vector<Pair>& stream, int rounds) {
  double best = 1e300;
  int32_t pairs = 0;
  for (int r = 0; r < rounds; ++r) {
    kw::TallyList tally;
    const auto t0 = std::chrono::steady_clock::now();
    for (const Pair& p : stream)
      (void)tally.Add(p.addr, p.value);
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
    pairs = tally.Size();
  }
  std::printf("%-9s %8zu adds %8d pairs  %6.1f ns/add\n", label, stream.size(), pairs,
              best / static_cast<double>(stream.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const int messages = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int systems = argc > 2 ? std::atoi(argv[2]) : 28000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  if (messages < 1 || systems < 1 || rounds < 1) {
    std::fprintf(stderr, "usage: tally_bench [messages] [systems] [rounds]\n");
    return 2;
  }
  std::mt19937 rng(1);
  Time("shared", SharedStream(messages, systems, rng), rounds);
  Time("distinct", DistinctStream(messages), rounds);
  return 0;
}

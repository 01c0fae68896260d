// The tally's hash index over many pairs: every Add reports what an exact
// set of (address, value) pairs would, across table growth and values of
// every length from empty to past several 8-byte words, and the list keeps
// the first-seen order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "stats/tally.h"

namespace kw {
namespace {

using Pair = std::pair<FtnAddress, std::string>;

std::vector<Pair> PairPool(std::mt19937& rng, int count) {
  std::vector<Pair> pool;
  for (int i = 0; i < count; ++i) {
    FtnAddress a;
    a.Zone = static_cast<int16_t>(rng() % 5) - 1;
    a.Net = static_cast<int16_t>(rng());
    a.Node = static_cast<int16_t>(rng() % 4);
    a.Point = static_cast<int16_t>(rng() % 3);
    std::string v = "@TID:";
    const std::size_t len = rng() % 41;
    for (std::size_t k = 0; k < len; ++k)
      v += static_cast<char>(rng() % 3 == 0 ? ' ' : 'a' + rng() % 4);
    pool.emplace_back(a, v);
  }
  return pool;
}

TEST(TallyIndexTest, AddMatchesAnExactSetOverManyPairs) {
  std::mt19937 rng(4242);
  const std::vector<Pair> pool = PairPool(rng, 30000);
  std::set<std::tuple<int16_t, int16_t, int16_t, int16_t, std::string>> seen;
  std::vector<std::pair<FtnAddress, std::string>> order;
  TallyList list;
  for (int step = 0; step < 200000; ++step) {
    const auto& [a, v] = pool[rng() % pool.size()];
    const bool fresh = seen.emplace(a.Zone, a.Net, a.Node, a.Point, v).second;
    ASSERT_EQ(list.Add(a, v), fresh) << step;
    if (fresh) order.emplace_back(a, v);
  }
  ASSERT_EQ(list.Size(), static_cast<int32_t>(order.size()));
  for (int32_t i = 0; i < list.Size(); ++i) {
    ASSERT_EQ(list.At(i).Addr, order[static_cast<std::size_t>(i)].first);
    ASSERT_EQ(list.At(i).Value, order[static_cast<std::size_t>(i)].second);
  }
  // After Clear the same pairs count as new again.
  list.Clear();
  EXPECT_EQ(list.Size(), 0);
  EXPECT_TRUE(list.Add(order[0].first, order[0].second));
  EXPECT_FALSE(list.Add(order[0].first, order[0].second));
}

// Tallies of consecutive pieces of one stream of pairs, added in order, give
// the tally of the whole stream, with the same steps; pieces of every size
// (empty, one pair, more pairs than the index holds at first) and values
// that some pieces share and others do not.
TEST(TallyIndexTest, AddAllFromGivesTheTallyOfTheWholeStream) {
  std::mt19937 rng(777);
  const std::vector<Pair> pool = PairPool(rng, 5000);
  std::vector<Pair> stream;
  for (int i = 0; i < 60000; ++i)
    stream.push_back(pool[rng() % (i < 30000 ? 2000 : pool.size())]);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{37}, std::size_t{9000}}) {
    SCOPED_TRACE(piece);
    TallyList whole;
    for (const auto& [a, v] : stream)
      (void)whole.Add(a, v);
    TallyList merged;
    int32_t added_count = 0;
    for (std::size_t start = 0; start <= stream.size(); start += piece) {
      TallyList part;
      int32_t part_added = 0;
      for (std::size_t i = start; i < std::min(stream.size(), start + piece); ++i)
        part_added += part.Add(stream[i].first, stream[i].second) ? 1 : 0;
      int32_t steps = 0;
      ASSERT_TRUE(merged.AddAllFrom(part, [&](int32_t e, bool added) {
        EXPECT_EQ(e, steps++);
        added_count += added ? 1 : 0;
        return true;
      }));
      ASSERT_EQ(steps, part_added);
    }
    ASSERT_EQ(merged.Size(), whole.Size());
    ASSERT_EQ(added_count, whole.Size());
    for (int32_t i = 0; i < whole.Size(); ++i) {
      ASSERT_EQ(merged.At(i).Addr, whole.At(i).Addr) << i;
      ASSERT_EQ(merged.At(i).Value, whole.At(i).Value) << i;
    }
    // What the merged tally holds is known to it as to the whole one.
    for (const auto& [a, v] : pool)
      ASSERT_EQ(merged.Add(a, v), whole.Add(a, v));
  }
}

TEST(TallyIndexTest, AddAllFromStopsWhereTheStepSaysSo) {
  TallyList from;
  FtnAddress a;
  for (int16_t node = 1; node <= 5; ++node) {
    a.Node = node;
    ASSERT_TRUE(from.Add(a, "@TID: x"));
  }
  TallyList to;
  a.Node = 2;
  ASSERT_TRUE(to.Add(a, "@TID: x"));
  std::vector<std::pair<int32_t, bool>> steps;
  EXPECT_FALSE(to.AddAllFrom(from, [&](int32_t e, bool added) {
    steps.emplace_back(e, added);
    return e < 2;
  }));
  const std::vector<std::pair<int32_t, bool>> want = {{0, true}, {1, false}, {2, true}};
  EXPECT_EQ(steps, want);
  ASSERT_EQ(to.Size(), 3);
  EXPECT_EQ(to.At(1).Addr.Node, 1);
  EXPECT_EQ(to.At(2).Addr.Node, 3);
  a.Node = 4;
  EXPECT_TRUE(to.Add(a, "@TID: x"));
}

}  // namespace
}  // namespace kw

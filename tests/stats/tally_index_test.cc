// The scan's hash index over many pairs: every Add reports what an exact
// set of (address, value) pairs would, across table growth and values of
// every length from empty to past several 8-byte words, and the list keeps
// the first-seen order.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "stats/tally.h"

namespace kw {
namespace {

TEST(TallyIndexTest, AddMatchesAnExactSetOverManyPairs) {
  std::mt19937 rng(4242);
  std::vector<std::pair<FtnAddress, std::string>> pool;
  for (int i = 0; i < 30000; ++i) {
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

}  // namespace
}  // namespace kw

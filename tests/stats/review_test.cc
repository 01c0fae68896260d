// Percentages that lie exactly halfway.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "stats/command_line.h"

namespace kw {
namespace {

// a / b * 100 rounded halves away from zero, in integers only.
int64_t ExactPercent(int64_t a, int64_t b) {
  const bool negative = (a < 0) != (b < 0);
  const int64_t num = (a < 0 ? -a : a) * 200;
  const int64_t den = (b < 0 ? -b : b) * 2;
  const int64_t q = (num + den / 2) / den;
  return negative ? -q : q;
}

TEST(PercentReviewTest, HalvesThatBinaryFractionsMissAreRoundedUp) {
  struct Case {
    int64_t a, b;
    const char* want;
  };
  // a / b is not exact in binary, so a / b * 100 lands just below the half.
  const Case cases[] = {
      {23, 40, "58%"},   {29, 200, "15%"},  {57, 200, "29%"},
      {115, 200, "58%"}, {-23, 40, "-58%"}, {23, -40, "-58%"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Percent(c.a, c.b), c.want) << c.a << "/" << c.b;

  for (int64_t b = 1; b <= 400; ++b) {
    for (int64_t a = 0; a <= b + b / 2; ++a) {
      ASSERT_EQ(Percent(a, b), std::to_string(ExactPercent(a, b)) + "%") << a << "/" << b;
    }
  }
}

}  // namespace
}  // namespace kw

// Percentages that lie exactly halfway, and the status check that list mode
// makes before it hands each line on to be read.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/console.h"
#include "stats/command_line.h"
#include "stats/run.h"
#include "test_files.h"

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

TEST(PercentHalves, HalvesThatBinaryFractionsMissAreRoundedUp) {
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

std::string MsgFile(const std::string& addr, const std::string& tid) {
  return std::string(190, '\0') + "\x01MSGID: " + addr + " 00000001\r\x01TID: " + tid + "\rbody\r" +
         std::string(1, '\0');
}

// A terminal whose write of the first base's message percentage fails: that
// write comes after the base's last insert check, so the status is still
// pending when the next list line is read.
TEST(ListStatus, PendingStatusIsReportedWithTheListPathBeforeTheNextBase) {
  struct Case {
    std::vector<std::string> areas;
    const char* name;
  };
  const Case cases[] = {
      {{"a", "b"}, "next base readable"},
      {{"a", "missing"}, "next base missing"},
  };
  for (const Case& c : cases) {
    kwtest::TempDir dir;
    for (const char* area : {"a", "b"}) {
      std::filesystem::create_directories(dir / area);
      ASSERT_TRUE(kwtest::WriteFile(dir / (std::string(area) + "/1.MSG"),
                                    MsgFile(std::string("2:1/") + (area[0] == 'a' ? "1" : "2"),
                                            std::string("Prog ") + area)));
    }
    std::string list;
    for (const std::string& area : c.areas)
      list.append("M").append(dir / area).append("\n");
    ASSERT_TRUE(kwtest::WriteFile(dir / "two.lst", list));

    bool failed = false;
    std::string out_bytes, err_bytes;
    platform::Console out(
        [&](std::string_view b) {
          if (!failed && b.find("100%") != std::string_view::npos &&
              b.find(" / ") == std::string_view::npos) {
            failed = true;
            return ENOSPC;
          }
          out_bytes.append(b);
          return 0;
        },
        {true, false});
    platform::Console err(
        [&](std::string_view b) {
          err_bytes.append(b);
          return 0;
        },
        {false, false});
    RunIo io;
    io.out = &out;
    io.err = &err;
    const int code = RunKwibbler({"L" + (dir / "two.lst"), "/O:" + (dir / "out")}, io);
    EXPECT_TRUE(failed) << c.name;
    EXPECT_EQ(code, 2) << c.name;
    EXPECT_EQ(err_bytes, (dir / "two.lst") + " - Disk write error (101)\n") << c.name;
    EXPECT_FALSE(kwtest::FileExists(dir / "out")) << c.name;
  }
}

}  // namespace
}  // namespace kw

// New MSGID serials: unique over many serials while the clock is stepped
// forward and back, kept apart across runs by the state file, and still
// given (from the clock and memory) when the state file cannot be used.
#include "msgbase/msgid_serial.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "msgbase/text.h"
#include "test_files.h"

namespace kw {
namespace {

// Every test starts as a new process would and leaves the system clock and
// no state file behind.
class MsgIdSerialTest : public ::testing::Test {
 protected:
  void SetUp() override { ForgetMsgIdSerials(); }
  void TearDown() override {
    SetMsgIdClock({});
    SetMsgIdStateFile("");
    ForgetMsgIdSerials();
  }
  kwtest::TempDir dir_;
};

// A clock that moves by the steps of a pattern, over and over: forward in
// seconds and in jumps, standing still, and back by a second, an hour and a
// day.
struct SteppedClock {
  int64_t now = 1'790'000'000;
  std::size_t at = 0;
  int64_t operator()() {
    static constexpr int64_t kSteps[] = {0, 1, 0, 0, -1, 5, -3600, 0, 7200, -86400, 90000, 2};
    now += kSteps[at++ % std::size(kSteps)];
    return now;
  }
};

TEST_F(MsgIdSerialTest, TenThousandSerialsWithTheClockSteppedForwardAndBackNeverRepeat) {
  for (const bool with_file : {false, true}) {
    SCOPED_TRACE(with_file ? "with a state file" : "without a state file");
    ForgetMsgIdSerials();
    SetMsgIdStateFile(with_file ? dir_ / "state/msgid" : "");
    SteppedClock clock;
    SetMsgIdClock(std::ref(clock));
    std::set<std::string> seen;
    for (int i = 0; i < 10000; ++i) {
      const std::string serial = NewMsgIdSerial();
      ASSERT_EQ(serial.size(), 8u);
      ASSERT_EQ(serial.find_first_not_of("0123456789abcdef"), std::string::npos) << serial;
      ASSERT_TRUE(seen.insert(serial).second) << "serial " << serial << " repeated at " << i;
    }
    EXPECT_EQ(MsgIdStateErrno(), 0);
  }
}

TEST_F(MsgIdSerialTest, TheStateFileKeepsRunsApartWhenTheClockGoesBack) {
  const std::string file = dir_ / "msgid";
  SetMsgIdStateFile(file);
  int64_t now = 1'800'000'000;
  SetMsgIdClock([&now] { return now; });
  // The first run: the clock's second, then past it as serials come faster.
  EXPECT_EQ(NextMsgIdSerial(), 1'800'000'000u);
  EXPECT_EQ(NextMsgIdSerial(), 1'800'000'001u);
  EXPECT_EQ(kwtest::ReadFile(file), "6b49d201\n");
  // A later run after the clock went back an hour goes on after the file.
  ForgetMsgIdSerials();
  now -= 3600;
  EXPECT_EQ(NextMsgIdSerial(), 1'800'000'002u);
  // A run after the clock went forward takes the clock again.
  ForgetMsgIdSerials();
  now += 7200;
  EXPECT_EQ(NextMsgIdSerial(), 1'800'003'600u);
}

TEST_F(MsgIdSerialTest, DamagedStateAndUnusableStateFiles) {
  SetMsgIdClock([] { return int64_t{0x50000000}; });
  struct Case {
    const char* what;
    std::string bytes;  // the state file before
    uint32_t serial;    // the serial given
    std::string after;  // the state file after
  };
  const Case cases[] = {
      {"empty", "", 0x50000000u, "50000000\n"},
      {"not hex", "zzzzzzzz\n", 0x50000000u, "50000000\n"},
      {"too short", "6000\n", 0x50000000u, "50000000\n"},
      {"above the clock, with more after it", "600000aa and more text\n", 0x600000abu,
       "600000ab\n"},
      {"upper case", "6000000F", 0x60000010u, "60000010\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForgetMsgIdSerials();
    const std::string file = dir_ / "state";
    ASSERT_TRUE(kwtest::WriteFile(file, c.bytes));
    SetMsgIdStateFile(file);
    EXPECT_EQ(NextMsgIdSerial(), c.serial);
    EXPECT_EQ(MsgIdStateErrno(), 0);
    EXPECT_EQ(kwtest::ReadFile(file), c.after);
  }
  // A state file below a regular file cannot be made: the serial still
  // comes, from the clock and the process's memory, and the cause is kept.
  ForgetMsgIdSerials();
  ASSERT_TRUE(kwtest::WriteFile(dir_ / "plain", "x"));
  SetMsgIdStateFile(dir_ / "plain/msgid");
  EXPECT_EQ(NextMsgIdSerial(), 0x50000000u);
  EXPECT_EQ(MsgIdStateErrno(), ENOTDIR);
  EXPECT_EQ(NextMsgIdSerial(), 0x50000001u);
}

TEST_F(MsgIdSerialTest, TheDefaultStateFileOfTheUser) {
  using Env = std::map<std::string, std::string>;
  const struct {
    Env env;
    const char* file;
  } cases[] = {
      {{{"KWIBBLER_MSGID_STATE", "/s/f"}, {"XDG_STATE_HOME", "/x"}, {"HOME", "/h"}}, "/s/f"},
      {{{"KWIBBLER_MSGID_STATE", ""}, {"XDG_STATE_HOME", "/x"}, {"HOME", "/h"}},
       "/x/kwibbler/msgid"},
      {{{"XDG_STATE_HOME", "relative"}, {"HOME", "/h"}}, "/h/.local/state/kwibbler/msgid"},
      {{{"HOME", "/h"}}, "/h/.local/state/kwibbler/msgid"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    const std::string got = DefaultMsgIdStateFile([&c](const std::string& name) {
      const auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    EXPECT_EQ(got, c.file);
  }
}

}  // namespace
}  // namespace kw

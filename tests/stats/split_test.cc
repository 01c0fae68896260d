// One base read in ranges on several threads gives the run of one thread
// byte for byte: report, console text (progress row and titles included),
// error lines and exit code, for bases of all three formats with numbering
// gaps, deleted and damaged messages, a date window, a walk that ends early,
// a console that fails at any point and opens that run out of descriptors.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console_capture.h"
#include "dates.h"
#include "descriptor_limit.h"
#include "opener/opener.h"
#include "platform/console.h"
#include "stats/run.h"
#include "test_files.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

using kwtest::Capture;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
  std::string report;  // "(none)" when no report file was left
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "code " << o.code << "\nout:\n"
            << o.out << "\nerr:\n"
            << o.err << "\nreport:\n"
            << o.report;
}

struct Setup {
  int threads = 1;
  int32_t range = 0;  // message numbers (index records) per range
  bool terminal = false;
  int fail_from = 0;
};

Outcome RunTool(const std::vector<std::string>& args, const std::string& report, const Setup& s) {
  fs::remove(report);
  Capture out, err;
  out.fail_from = s.fail_from;
  platform::Console out_con(out.Sink(), {s.terminal, s.terminal});
  platform::Console err_con(err.Sink(), {false, false});
  RunIo io;
  io.out = &out_con;
  io.err = &err_con;
  io.threads = s.threads;
  io.split_from = 1;
  io.range_messages = s.range;
  Outcome o;
  std::vector<std::string> all = args;
  all.push_back("/O:" + report);
  o.code = RunKwibbler(all, io);
  o.out = out.bytes;
  o.err = err.bytes;
  o.report = kwtest::FileExists(report) ? kwtest::ReadFile(report) : "(none)";
  return o;
}

void Put32(const std::string& path, std::size_t at, uint32_t v) {
  std::string bytes = kwtest::ReadFile(path);
  ASSERT_GE(bytes.size(), at + 4) << path;
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<char>(v >> (8 * i));
  ASSERT_TRUE(kwtest::WriteFile(path, bytes));
}

uint32_t Get32(const std::string& path, std::size_t at) {
  const std::string bytes = kwtest::ReadFile(path);
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<uint8_t>(bytes.at(at + static_cast<std::size_t>(i)));
  return v;
}

constexpr int kMessages = 48;

// A base of kMessages messages whose pairs repeat within and across ranges
// (some without a TID), written on days spread over November 2026; messages
// 10 and 11 deleted afterwards.
void MakeBase(const std::string& id) {
  BaseKind kind;
  std::string path;
  SplitBaseId(id, kind, path);
  if (kind == kBaseMsgDir) fs::create_directories(path);
  std::unique_ptr<MessageBase> b;
  ASSERT_TRUE(NewBaseById(id, b) && b->CreateBase(path));
  ASSERT_TRUE(CloseBaseById(b));
  ASSERT_TRUE(OpenBaseById(id, b));
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_TRUE(b->CreateMsg());
    b->SetFrom("Sysop");
    b->SetTo("All");
    b->SetSubj("Hello");
    b->SetDateWritten(kwtest::Date(2026, 11, 1 + i % 28, 12));
    b->SetOrigAddr(FtnAddress{2, 5020, static_cast<int16_t>(1 + (i * 7) % 9), 0}, true);
    if (i % 11 != 3) b->AddKludge("\x01TID: Prog " + std::to_string(i % 5) + ".0");
    b->WriteLine("Body of message " + std::to_string(i));
    ASSERT_TRUE(b->WriteMsg());
    (void)b->CloseMsg();
  }
  for (const int32_t n : {10, 11}) {
    b->SeekMsg(n);
    ASSERT_EQ(b->GetMsgNum(), n);
    ASSERT_TRUE(b->DeleteMsg());
  }
  ASSERT_TRUE(CloseBaseById(b));
}

// Damage of a base's files after it was written.
enum class Damage {
  kNone,
  kMessages,  // messages that cannot be loaded, a numbering gap
  kWalkEnd,   // Squish: a zero index number in the middle ends the walk
  kUnsorted,  // Squish: index numbers that do not rise
};

void DamageBase(char kind, const std::string& path, Damage damage) {
  if (damage == Damage::kNone) return;
  switch (kind) {
    case 'J':
      // The fifth message's header loses its signature; the numbering
      // starts at 100.
      Put32(path + ".jhr", Get32(path + ".jdx", 4 * 8 + 4), 0x12345678);
      Put32(path + ".jhr", 20, 100);
      break;
    case 'S': {
      const std::string sqi = path + ".sqi";
      if (damage == Damage::kWalkEnd) {
        Put32(sqi, 30 * 12 + 4, 0);
      } else if (damage == Damage::kUnsorted) {
        Put32(sqi, 20 * 12 + 4, 3);
        Put32(sqi, 25 * 12 + 4, 0x80000001u);
        Put32(sqi, 0 * 12 + 4, 0x90000000u);
      } else {
        Put32(path + ".sqd", Get32(sqi, 4 * 12), 0x12345678);
        Put32(sqi, 33 * 12 + 4, 700);
      }
      break;
    }
    default:
      fs::resize_file(path + "/5.MSG", 50);
      fs::copy_file(path + "/1.MSG", path + "/900.MSG");
      fs::remove(path + "/30.MSG");
      break;
  }
}

struct Base {
  const char* name;
  char kind;
  Damage damage;
};

const Base kBases[] = {
    {"jam", 'J', Damage::kNone},           {"jam-damaged", 'J', Damage::kMessages},
    {"squish", 'S', Damage::kNone},        {"squish-damaged", 'S', Damage::kMessages},
    {"squish-end", 'S', Damage::kWalkEnd}, {"squish-unsorted", 'S', Damage::kUnsorted},
    {"msg", 'M', Damage::kNone},           {"msg-damaged", 'M', Damage::kMessages},
};

class SplitTest : public ::testing::Test {
 protected:
  std::string Id(const Base& b) {
    const std::string path = (dir_ / b.name) + (b.kind == 'M' ? "/area" : "/base");
    if (!fs::exists(dir_ / b.name)) {
      fs::create_directories(dir_ / b.name);
      const std::string id = std::string(1, b.kind) + path;
      MakeBase(id);
      DamageBase(b.kind, path, b.damage);
    }
    return std::string(1, b.kind) + path;
  }
  std::string Report() { return dir_ / "report"; }
  // The run on one thread and on eight (ranges of range messages) with
  // exactly spare descriptors free; a limit that cannot be set fails both.
  std::pair<Outcome, Outcome> RunLimited(const std::vector<std::string>& args, int spare,
                                         int32_t range) {
    kwtest::DescriptorLimit limit(spare);
    EXPECT_TRUE(limit.ok());
    if (!limit.ok()) return {};
    Outcome one = RunTool(args, Report(), {});
    Outcome eight = RunTool(args, Report(), {8, range, false, 0});
    return {one, eight};
  }
  kwtest::TempDir dir_;
};

TEST_F(SplitTest, RangesGiveTheRunOfOneThread) {
  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"/T:0123"}, {"/D:2026-11-05..2026-11-20"}, {"/K:PID"}};
  for (const Base& b : kBases) {
    const std::string id = Id(b);
    for (const auto& options : option_sets) {
      std::vector<std::string> args = {id};
      args.insert(args.end(), options.begin(), options.end());
      for (const bool terminal : {false, true}) {
        const Outcome one = RunTool(args, Report(), {.terminal = terminal});
        ASSERT_EQ(one.code, 0) << b.name << one;
        for (const int threads : {3, 8}) {
          for (const int32_t range : {1, 4, 7, 0}) {
            SCOPED_TRACE(std::string(b.name) + " " + (options.empty() ? "" : options[0]) +
                         " threads " + std::to_string(threads) + " range " + std::to_string(range) +
                         (terminal ? " terminal" : ""));
            EXPECT_EQ(RunTool(args, Report(), {threads, range, terminal}), one);
          }
        }
      }
    }
  }
}

// The walk really is cut: the damaged bases skip, end or reorder messages,
// so a range walked wrongly would change the counts.
TEST_F(SplitTest, DamageChangesWhatTheWalkReads) {
  const Outcome plain = RunTool({Id(kBases[2])}, Report(), {});
  const Outcome ended = RunTool({Id(kBases[4])}, Report(), {});
  const Outcome unsorted = RunTool({Id(kBases[5])}, Report(), {});
  EXPECT_NE(plain.report, ended.report);
  EXPECT_NE(plain.report, unsorted.report);
  EXPECT_NE(RunTool({Id(kBases[0])}, Report(), {}).report,
            RunTool({Id(kBases[1])}, Report(), {}).report);
}

// A terminal that fails from any send on: the same bytes, error line, exit
// code and report (or none) as on one thread.
TEST_F(SplitTest, ConsoleFailuresAreThoseOfOneThread) {
  for (const Base& b : {kBases[1], kBases[3], kBases[7]}) {
    const std::vector<std::string> args = {Id(b), "/T:01"};
    for (int fail_from = 1;; ++fail_from) {
      SCOPED_TRACE(std::string(b.name) + " fail from " + std::to_string(fail_from));
      const Outcome one = RunTool(args, Report(), {.terminal = true, .fail_from = fail_from});
      EXPECT_EQ(RunTool(args, Report(), {8, 3, true, fail_from}), one);
      EXPECT_EQ(RunTool(args, Report(), {3, 1, true, fail_from}), one);
      if (one.code == 0) break;  // past the last send
    }
  }
}

// Under a descriptor limit the extra opens of the base fail one after
// another: the run reads with the workers it could open (or alone) and gives
// what one thread gives under the same limit. With one descriptor spare an
// area of message files is still read whole; with none the run fails.
TEST_F(SplitTest, ExtraOpensThatFailLeaveFewerWorkers) {
#if defined(__SANITIZE_ADDRESS__)
  // The leak checker needs descriptors of its own to start a thread, so the
  // limit would make threads fail to start rather than opens.
  GTEST_SKIP() << "descriptor limits and the leak checker";
#endif
  for (const Base& b : {kBases[0], kBases[2], kBases[6]}) {
    const std::string id = Id(b);
    const std::vector<std::string> args = {id};
    const Outcome free_run = RunTool(args, Report(), {});
    ASSERT_EQ(free_run.code, 0);
    bool limited_report = false;
    for (int spare = 0; spare <= 24; ++spare) {
      SCOPED_TRACE(std::string(b.name) + " spare " + std::to_string(spare));
      const auto [one, eight] = RunLimited(args, spare, 2);
      EXPECT_EQ(eight, one);
      if (one.code == 0) {
        EXPECT_EQ(one, free_run);
        limited_report = limited_report || spare < 12;
      } else {
        EXPECT_NE(one.err, "");
      }
      if (b.kind == 'M' && spare == 0) {
        EXPECT_NE(one.code, 0);
      }
      if (b.kind == 'M' && spare == 1) {
        EXPECT_EQ(one, free_run);
      }
    }
    EXPECT_TRUE(limited_report) << b.name;
  }
}

// A list read on several threads under a descriptor limit: the workers are
// only as many as there are descriptors for, so the run gives the report of
// one thread, every message read, or fails as one thread does.
TEST_F(SplitTest, AListUnderADescriptorLimitReadsEveryMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "descriptor limits and the leak checker";
#endif
  std::string list;
  for (int round = 0; round < 3; ++round)
    for (const Base& b : {kBases[0], kBases[2], kBases[6], kBases[7]})
      list += Id(b) + "\n";
  const std::string list_path = dir_ / "bases.lst";
  ASSERT_TRUE(kwtest::WriteFile(list_path, list));
  const std::vector<std::string> args = {"L" + list_path};
  const Outcome free_run = RunTool(args, Report(), {});
  ASSERT_EQ(free_run.code, 0);
  for (int spare = 0; spare <= 40; spare += spare < 12 ? 1 : 7) {
    SCOPED_TRACE("spare " + std::to_string(spare));
    const auto [one, eight] = RunLimited(args, spare, 0);
    EXPECT_EQ(eight, one);
    if (spare >= 5) {  // what a JAM base holds open, and a message file
      EXPECT_EQ(one, free_run);
    }
  }
}

}  // namespace
}  // namespace kw

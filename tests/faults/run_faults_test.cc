// kwibbler under stress: a list of 1,000 bases of all three formats, some of
// them damaged, runs to the end; a base that cannot be opened ends the run
// right there with exit code 1 and no report; a report that cannot be
// written completely (a full device, a file size limit) ends with exit code
// 2 and the error line, never with a short report and exit code 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "console_capture.h"
#include "fault_support.h"
#include "msgbase/errors.h"
#include "opener/opener.h"
#include "platform/console.h"
#include "stats/run.h"

namespace kwfault {
namespace {

namespace fs = std::filesystem;

using kwtest::Capture;

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
  bool operator==(const RunResult&) const = default;
};

// Standard output may be a terminal (progress row, colours, titles) whose
// sends fail from its fail_from-th on.
struct ToolIo {
  int threads = 1;
  bool terminal = false;
  int fail_from = 0;
};

RunResult RunTool(const std::vector<std::string>& args, const ToolIo& tio = {}) {
  Capture out, err;
  out.fail_from = tio.fail_from;
  kw::platform::Console out_con(out.Sink(), {tio.terminal, tio.terminal});
  kw::platform::Console err_con(err.Sink(), {false, false});
  kw::RunIo io;
  io.out = &out_con;
  io.err = &err_con;
  io.threads = tio.threads;
  RunResult r;
  r.code = kw::RunKwibbler(args, io);
  r.out = out.bytes;
  r.err = err.bytes;
  return r;
}

void CopyTree(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

void Put32(const std::string& path, std::size_t at, uint32_t v) {
  std::string bytes = kwtest::ReadFile(path);
  ASSERT_GE(bytes.size(), at + 4) << path;
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<char>(v >> (8 * i));
  ASSERT_TRUE(kwtest::WriteFile(path, bytes));
}

// Six kinds of base, each in its own directory under templates/: a JAM, a
// Squish and a *.MSG base as the library writes them, and the same three
// damaged (an empty first index record; a Squish data file cut inside its
// last frame; a *.MSG file shorter than its header).
class ManyBases : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string t = dir_ / "templates";
    ASSERT_TRUE(MakeBase("J" + t + "/jam/base", 3, "JamTosser 1.0"));
    ASSERT_TRUE(MakeBase("S" + t + "/sq/base", 3, "SqTosser 2.0"));
    ASSERT_TRUE(MakeBase("M" + t + "/msg/area", 3, "MsgTosser 3.0"));
    CopyTree(t + "/jam", t + "/jam-damaged");
    Put32(t + "/jam-damaged/base.jdx", 4, 0xFFFFFFFF);
    CopyTree(t + "/sq", t + "/sq-damaged");
    const std::string sqd = t + "/sq-damaged/base.sqd";
    fs::resize_file(sqd, fs::file_size(sqd) - 20);
    CopyTree(t + "/msg", t + "/msg-damaged");
    ASSERT_TRUE(kwtest::WriteFile(t + "/msg-damaged/area/4.MSG", std::string(50, 'x')));
    kinds_ = {{'J', "jam", "/base"},        {'S', "sq", "/base"},
              {'M', "msg", "/area"},        {'J', "jam-damaged", "/base"},
              {'S', "sq-damaged", "/base"}, {'M', "msg-damaged", "/area"}};
  }

  struct Kind {
    char letter;
    std::string dir;
    std::string base;
  };

  std::string TemplateId(const Kind& k) {
    return std::string(1, k.letter) + (dir_ / "templates/") + k.dir + k.base;
  }

  // n bases, base i a copy of kind i % 6; the identifiers in list order.
  std::vector<std::string> MakeCopies(int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) {
      const Kind& k = kinds_[i % kinds_.size()];
      const std::string copy = dir_ / ("bases/" + std::to_string(i));
      CopyTree(dir_ / ("templates/" + k.dir), copy);
      ids.push_back(std::string(1, k.letter) + copy + k.base);
    }
    return ids;
  }

  std::string WriteList(const std::vector<std::string>& ids, const std::string& name) {
    std::string list;
    for (const auto& id : ids)
      list += id + "\r\n";
    const std::string path = dir_ / name;
    EXPECT_TRUE(kwtest::WriteFile(path, list));
    return path;
  }

  kwtest::TempDir dir_;
  std::vector<Kind> kinds_;
};

TEST_F(ManyBases, AThousandBasesRunToTheEnd) {
  const auto ids = MakeCopies(1000);
  const RunResult r = RunTool({"L" + WriteList(ids, "list"), "/T:21", "/O:" + (dir_ / "report")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(kwtest::FileExists(dir_ / "report"));

  // Copies add no new (address, value) pairs: the report is the one of the
  // six templates.
  std::vector<std::string> templates;
  for (const Kind& k : kinds_)
    templates.push_back(TemplateId(k));
  const RunResult once =
      RunTool({"L" + WriteList(templates, "templates.lst"), "/T:21", "/O:" + (dir_ / "once")});
  ASSERT_EQ(once.code, 0) << once.err;
  // The header names the list, so that line is left out of the comparison.
  auto body = [](const std::string& r) {
    const std::size_t at = r.find("statistics of ");
    const std::size_t end = at == std::string::npos ? at : r.find('\n', at);
    return end == std::string::npos ? r : r.substr(0, at) + r.substr(end);
  };
  const std::string report = kwtest::ReadFile(dir_ / "report");
  EXPECT_EQ(body(report), body(kwtest::ReadFile(dir_ / "once")));
  for (const char* tid : {"JamTosser", "SqTosser", "MsgTosser"}) {
    EXPECT_NE(report.find(tid), std::string::npos) << tid;
  }

  // Read on eight threads: the same console text and the same report.
  const RunResult eight =
      RunTool({"L" + (dir_ / "list"), "/T:21", "/O:" + (dir_ / "eight")}, {.threads = 8});
  EXPECT_EQ(eight, r);
  EXPECT_EQ(kwtest::ReadFile(dir_ / "eight"), report);
}

// On a terminal the progress row of a list read on several threads is the
// one of a single thread byte for byte, and so is a console that fails at
// any point: the failure shows under the same context (the list path or
// "TCollection"). The "new" bases start with a pair never seen before and
// go on with pairs the JAM copies brought, so a failure of their last
// progress steps is seen by the check of the next list line.
TEST_F(ManyBases, ProgressAndConsoleFailuresAreThoseOfOneThread) {
  std::vector<std::string> ids = MakeCopies(12);
  for (const std::size_t at : {std::size_t{4}, std::size_t{9}}) {
    const std::string id = "J" + (dir_ / ("new" + std::to_string(at) + "/base"));
    fs::create_directories(dir_ / ("new" + std::to_string(at)));
    std::unique_ptr<kw::MessageBase> b;
    ASSERT_TRUE(kw::NewBaseById(id, b) && b->CreateBase(id.substr(1)));
    for (const int16_t node : {int16_t(at + 10), int16_t{1}, int16_t{2}, int16_t{3}}) {
      ASSERT_TRUE(StoreMessage(*b, "Sysop", "JamTosser 1.0", {2, 5020, node, 0}, 1));
    }
    ASSERT_TRUE(kw::CloseBaseById(b));
    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(at), id);
  }
  const std::string list = WriteList(ids, "list");
  const std::string report = dir_ / "report";
  for (int fail_from = 0;; ++fail_from) {
    SCOPED_TRACE(fail_from);
    fs::remove(report);
    const RunResult one =
        RunTool({"L" + list, "/O:" + report}, {.terminal = true, .fail_from = fail_from});
    const bool had_report = kwtest::FileExists(report);
    const std::string one_report = had_report ? kwtest::ReadFile(report) : "";
    if (fail_from == 0) {
      EXPECT_EQ(one.code, 0);
      EXPECT_NE(one.out.find("\x1b[16G93% / \x1b[K"), std::string::npos) << one.out;
    }
    fs::remove(report);
    const RunResult six = RunTool({"L" + list, "/O:" + report},
                                  {.threads = 6, .terminal = true, .fail_from = fail_from});
    EXPECT_EQ(six, one);
    EXPECT_EQ(kwtest::FileExists(report), had_report);
    if (had_report) {
      EXPECT_EQ(kwtest::ReadFile(report), one_report);
    }
    if (fail_from > 0 && one.code == 0) break;  // past the last send
  }
}

// A base that cannot be opened stops the run where it stands in the list:
// its error line, exit code 1, no report, and nothing of the bases after it
// shows (on one thread none of them is read).
TEST_F(ManyBases, ABaseThatCannotBeOpenedEndsTheRunThere) {
  struct Case {
    const char* name;
    char letter;
    const char* path;  // below the test directory; never created
    int32_t code;
  };
  const Case cases[] = {
      {"missing JAM base", 'J', "gone/base", kw::kErrJamAbsentJhr},
      {"missing Squish base", 'S', "gone/base", kw::kErrSqAbsentSqd},
  };
  auto ids = MakeCopies(999);
  for (const Case& c : cases) {
    for (const int threads : {1, 8}) {
      SCOPED_TRACE(std::string(c.name) + " threads " + std::to_string(threads));
      std::vector<std::string> list = ids;
      const std::string bad = std::string(1, c.letter) + (dir_ / c.path);
      list.insert(list.begin() + 500, bad);
      // Bases after the failing one would fail loudly if their results showed.
      for (std::size_t i = 501; i < list.size(); ++i)
        list[i] = "J" + (dir_ / "never-read");
      fs::remove(dir_ / "report");
      kw::OpenError = 0;
      const RunResult r =
          RunTool({"L" + WriteList(list, "list"), "/O:" + (dir_ / "report")}, {.threads = threads});
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(kw::OpenError, c.code);
      const std::string line = bad + " - " + kw::ErrorText(c.code);
      EXPECT_NE((r.out + r.err).find(line), std::string::npos) << r.out << r.err;
      EXPECT_EQ((r.out + r.err).find("never-read"), std::string::npos);
      EXPECT_FALSE(kwtest::FileExists(dir_ / "report"));
    }
  }
}

TEST_F(ManyBases, ReportOnAFullDevice) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const RunResult r = RunTool({TemplateId(kinds_[0]), "/O:/dev/full"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("/dev/full - Disk write error (101)"), std::string::npos) << r.err;
}

// The report meets a file size limit in a child process: the bytes that fit
// are in the file, but the run says it failed.
TEST_F(ManyBases, ReportBeyondTheFileSizeLimit) {
  const auto ids = MakeCopies(12);
  const std::string list = WriteList(ids, "list");
  const std::string report = dir_ / "report";
  const int rc = InChild([&] {
    CHILD_CHECK(LimitFileSize(40));
    const RunResult r = RunTool({"L" + list, "/O:" + report});
    CHILD_CHECK(r.code == 2);
    CHILD_CHECK(r.err.find(report + " - Disk write error (101)") != std::string::npos);
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_LE(fs::file_size(report), 40u);
}

}  // namespace
}  // namespace kwfault

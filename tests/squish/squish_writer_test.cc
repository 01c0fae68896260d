// What storing and creating may do to the files of a Squish base: lines are
// stored whole or the store is refused with nothing written, and creating
// never empties, replaces or writes through anything already there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "message_text.h"
#include "msgbase/errors.h"
#include "squish/squish_base.h"
#include "test_files.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using kwtest::ReadFile;
using kwtest::TempDir;
using kwtest::TextOf;
using kwtest::WriteFile;

// Every file under dir (symbolic links as links) with its bytes.
std::vector<std::pair<std::string, std::string>> Files(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_symlink()) {
      out.emplace_back(name, "-> " + fs::read_symlink(e.path()).string());
    } else if (e.is_regular_file()) {
      out.emplace_back(name, ReadFile(e.path().string()));
    } else {
      out.emplace_back(name, "<special>");
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Stores one message whose text is exactly text; the result of WriteMsg.
bool StoreText(SquishBase& b, const std::string& text) {
  if (!b.CreateMsg()) return false;
  b.SetFrom("Sysop");
  b.SetTo("All");
  b.SetSubj("Long");
  WriteFully(*b.GetText(), text.data(), text.size());
  const bool ok = b.WriteMsg();
  b.CloseMsg();
  return ok;
}

TEST(SquishWriter, LinesAreStoredWholeOrRefusedWithNothingWritten) {
  // The loader keeps a control line of up to 16383 bytes (its byte 1
  // included); a longer one would read back cut, so it is refused.
  const std::string ctl_max = "\x01X: " + std::string(16383 - 4, 'k');
  const std::string ctl_over = ctl_max + "k";
  struct Case {
    const char* name;
    std::string text;
    bool stored;
  };
  const Case cases[] = {
      {"20000-byte body line", "\x01MSGID: 1:2/3 1\rHi\r" + std::string(20000, 'b') + "\rend\r",
       true},
      {"20000-byte last body line without end", "Hi\r" + std::string(20000, 'b'), true},
      {"longest control line", ctl_max + "\rbody\r", true},
      {"longest control line, CR LF", ctl_max + "\r\nbody\r", true},
      {"longest control line ending the text", ctl_max, true},
      {"control line one byte too long", ctl_over + "\rbody\r", false},
      {"20000-byte control line", "\x01X: " + std::string(20000, 'c') + "\rbody\r", false},
      {"long control line after a short one", "\x01TID: t\r" + ctl_over + "\rbody\r", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SquishBase b;
    ASSERT_TRUE(b.CreateBase(dir / "area"));
    ASSERT_TRUE(StoreText(b, "first\r"));
    const auto before = Files(dir.path());
    EXPECT_EQ(StoreText(b, c.text), c.stored);
    b.CloseBase();
    if (!c.stored) {
      EXPECT_EQ(b.GetError(), kErrSqData);
      EXPECT_EQ(Files(dir.path()), before);
      continue;
    }
    SquishBase r;
    r.SetReadOnly(true);
    ASSERT_TRUE(r.OpenBase(dir / "area"));
    EXPECT_EQ(r.GetMsgCount(), 2);
    r.SeekMsg(2);
    ASSERT_TRUE(r.OpenMsg());
    std::string want = c.text;
    // A control line comes back ended by a CR, as every loaded one.
    if (want.find("\r\n") != std::string::npos) want.erase(want.find("\r\n") + 1, 1);
    if (want.back() != '\r' && want[0] == '\x01') want += '\r';
    EXPECT_EQ(TextOf(r), want);
  }
}

// A base of two messages, written by this library.
void WholeBase(const std::string& path) {
  SquishBase b;
  ASSERT_TRUE(b.CreateBase(path));
  ASSERT_TRUE(StoreText(b, "one\r"));
  ASSERT_TRUE(StoreText(b, "two\r"));
  b.CloseBase();
}

TEST(SquishWriter, CreatingNeverEmptiesReplacesOrFollowsALink) {
  enum class Want { kNew, kOpened, kRefused };
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> setup;
    Want want;
    int32_t error;  // for kRefused
  };
  const auto whole = [](const TempDir& d, const char* keep) {
    WholeBase(d / "whole");
    for (const char* ext : {".sqd", ".sqi"}) {
      if (std::string(ext) == keep || std::string(keep) == "both")
        fs::rename(d / (std::string("whole") + ext), d / (std::string("area") + ext));
    }
    fs::remove(d / "whole.sqd");
    fs::remove(d / "whole.sqi");
  };
  const Case cases[] = {
      {"nothing there", [](const TempDir&) {}, Want::kNew, 0},
      {"a whole base", [&](const TempDir& d) { whole(d, "both"); }, Want::kOpened, 0},
      {"data file without index", [&](const TempDir& d) { whole(d, ".sqd"); }, Want::kRefused,
       kErrSqAbsentSqi},
      {"index with records without data file", [&](const TempDir& d) { whole(d, ".sqi"); },
       Want::kRefused, kErrSqAbsentSqd},
      {"empty data file and empty index",
       [](const TempDir& d) {
         WriteFile(d / "area.sqd", "");
         WriteFile(d / "area.sqi", "");
       },
       Want::kRefused, kErrSqBaseHeader},
      {"data file cut inside its header",
       [](const TempDir& d) {
         WriteFile(d / "area.sqd", std::string(100, 'h'));
         WriteFile(d / "area.sqi", "");
       },
       Want::kRefused, kErrSqBaseHeader},
      {"empty data file alone", [](const TempDir& d) { WriteFile(d / "area.sqd", ""); },
       Want::kRefused, kErrSqAbsentSqi},
      // What an interrupted creation leaves: an empty index, and a header
      // under a temporary name. The creation goes on and leaves the latter.
      {"empty index alone", [](const TempDir& d) { WriteFile(d / "area.sqi", ""); }, Want::kNew, 0},
      {"leftovers of an interrupted creation",
       [](const TempDir& d) {
         WriteFile(d / "area.sqi", "");
         WriteFile(d / "area.sqd-new-0123456789abcdef", std::string(256, 'x'));
       },
       Want::kNew, 0},
      {"data file a link to another file",
       [](const TempDir& d) {
         WriteFile(d / "victim", "precious");
         fs::create_symlink(d / "victim", d / "area.sqd");
       },
       Want::kRefused, kErrSqCreateSqd},
      {"index a link to another file",
       [](const TempDir& d) {
         WriteFile(d / "victim", "precious");
         fs::create_symlink(d / "victim", d / "area.sqi");
       },
       Want::kRefused, kErrSqCreateSqi},
      {"data file a dangling link",
       [](const TempDir& d) { fs::create_symlink(d / "made-through-link", d / "area.sqd"); },
       Want::kRefused, kErrSqCreateSqd},
      {"index a dangling link",
       [](const TempDir& d) { fs::create_symlink(d / "made-through-link", d / "area.sqi"); },
       Want::kRefused, kErrSqCreateSqi},
      {"data file a directory", [](const TempDir& d) { fs::create_directory(d / "area.sqd"); },
       Want::kRefused, kErrSqCreateSqd},
      {"data file a FIFO",
       [](const TempDir& d) { ASSERT_EQ(mkfifo((d / "area.sqd").c_str(), 0600), 0); },
       Want::kRefused, kErrSqCreateSqd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.setup(dir);
    const auto before = Files(dir.path());
    SquishBase b;
    const bool ok = b.CreateBase(dir / "area");
    EXPECT_EQ(ok, c.want != Want::kRefused);
    if (c.want == Want::kRefused) {
      EXPECT_EQ(b.GetError(), c.error);
      EXPECT_FALSE(b.IsOpen());
      EXPECT_EQ(Files(dir.path()), before);
      EXPECT_FALSE(fs::exists(dir / "made-through-link"));
      continue;
    }
    EXPECT_EQ(b.GetMsgCount(), c.want == Want::kNew ? 0 : 2);
    ASSERT_TRUE(StoreText(b, "three\r"));
    b.CloseBase();
    // Every file that was there is still there, and only the base files
    // changed, by the one message.
    const auto after = Files(dir.path());
    for (const auto& [name, bytes] : before) {
      if (name == "area.sqd" || name == "area.sqi") continue;
      EXPECT_NE(std::find(after.begin(), after.end(), std::make_pair(name, bytes)), after.end())
          << name;
    }
    SquishBase r;
    r.SetReadOnly(true);
    ASSERT_TRUE(r.OpenBase(dir / "area"));
    EXPECT_EQ(r.GetMsgCount(), c.want == Want::kNew ? 1 : 3);
    EXPECT_EQ(fs::file_size(dir / "area.sqi"), static_cast<uintmax_t>(12 * r.GetMsgCount()));
  }
}

}  // namespace
}  // namespace kw

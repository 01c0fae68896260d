// The description of each format against what the format objects do: the
// kind letters the opener takes, the files a new base has, which missing
// file makes an open fail as "absent" and which as an incomplete base, and
// the walk plan each base gives (how its walk is cut into ranges).
#include "opener/base_formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "formats.h"
#include "opener/opener.h"
#include "test_files.h"

namespace kw {
// The format's name in test names and failure messages.
void PrintTo(const FormatDescription& f, std::ostream* os) {
  *os << f.name;
}
}  // namespace kw

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string s) {
  for (char& ch : s)
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Every character is a kind letter of exactly the format the opener makes
// for it, or of none where the opener makes nothing.
TEST(FormatDescription, LettersAreThoseOfTheOpener) {
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const std::string id = std::string(1, ch) + "/nowhere";
    kw::BaseKind kind = kw::kBaseUnknown;
    std::string path;
    kw::SplitBaseId(id, kind, path);
    const kw::FormatDescription* format = kw::FormatOfLetter(ch);
    ASSERT_EQ(format != nullptr ? format->kind : kw::kBaseUnknown, kind) << c;
    EXPECT_EQ(kw::FormatOfId(id), format) << c;
    if (format != nullptr) {
      EXPECT_EQ(kw::FormatOfKind(format->kind), format);
    }
  }
  EXPECT_EQ(kw::FormatOfId(""), nullptr);
  EXPECT_EQ(kw::FormatOfKind(kw::kBaseUnknown), nullptr);
}

class EachFormat : public ::testing::TestWithParam<kw::FormatDescription> {
 protected:
  // A new base of the format holding count messages; its path.
  std::string Make(int count) {
    const std::string path = dir_ / "area";
    EXPECT_TRUE(kwtest::MakeBase(Id(path), count));
    return path;
  }
  std::string Id(const std::string& path) const { return GetParam().Letter() + path; }

  kwtest::TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Formats, EachFormat, ::testing::ValuesIn(kw::kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// A new base is its directory, or files of the described extensions beside
// each other, the presence file among them.
TEST_P(EachFormat, NewBaseHasTheDescribedFiles) {
  const kw::FormatDescription& f = GetParam();
  const std::string path = Make(1);
  const std::string presence = f.PresencePath(path);
  EXPECT_EQ(fs::is_directory(presence), f.directory);
  EXPECT_TRUE(fs::exists(presence));
  if (f.directory) {
    EXPECT_TRUE(f.extensions.empty());
    EXPECT_EQ(presence, path);
    return;
  }
  EXPECT_NE(std::find(f.extensions.begin(), f.extensions.end(), f.presence), f.extensions.end());
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename();
    ASSERT_EQ(name.rfind("area.", 0), 0u) << name;
    const std::string ext = Lower(name.substr(5));
    EXPECT_NE(std::find(f.extensions.begin(), f.extensions.end(), ext), f.extensions.end()) << name;
  }
}

// Without its presence file (or directory) the base is absent: the open
// fails with a code the description names. Without any other file it is at
// most incomplete: it opens, or fails with a code that is not "absent", so
// that nobody creates a base over one that is there.
TEST_P(EachFormat, OnlyAMissingPresenceFileMeansAbsent) {
  const kw::FormatDescription& f = GetParam();
  std::vector<std::string> names = {f.directory ? std::string() : std::string(f.presence)};
  for (const std::string_view ext : f.extensions) {
    if (ext != f.presence) names.emplace_back(ext);
  }
  for (const std::string& ext : names) {
    for (const bool read_only : {true, false}) {
      SCOPED_TRACE(std::string(f.name) + " without ." + ext + (read_only ? " read-only" : ""));
      kwtest::TempDir dir;
      const std::string path = dir / "area";
      ASSERT_TRUE(kwtest::MakeBase(Id(path), 2));
      const bool presence = ext == names.front();
      fs::remove_all(ext.empty() ? path : path + "." + ext);
      std::unique_ptr<kw::MessageBase> base;
      int32_t error = 0;
      const bool opened = kw::OpenBaseById(Id(path), base, read_only, error);
      if (presence) {
        EXPECT_FALSE(opened);
        EXPECT_TRUE(f.MeansAbsent(error)) << error;
      } else if (!opened) {
        EXPECT_FALSE(f.MeansAbsent(error)) << error;
      }
      if (opened) {
        EXPECT_TRUE(kw::CloseBaseById(base));
      }
    }
  }
}

// The walk plan of an open base: its cost of a further open is the
// description's, and a range start the plan gives (a number, or a position
// stride apart from the one before) brings the walk to the very message the
// whole walk reaches there.
TEST_P(EachFormat, WalkPlanCutsTheWalkWhereItGoes) {
  const kw::FormatDescription& f = GetParam();
  const std::string path = Make(5);
  std::unique_ptr<kw::MessageBase> base;
  ASSERT_TRUE(kw::OpenBaseById(Id(path), base, true));
  const kw::WalkPlan plan = base->GetWalkPlan();
  EXPECT_EQ(plan.cheap_open, f.cheap_open);
  EXPECT_GE(plan.stride, 1);
  struct Step {
    int32_t num;
    int32_t pos;
  };
  std::vector<Step> walk;
  for (base->SeekMsg(1); base->HasMsg(); base->NextMsg())
    walk.push_back({base->GetMsgNum(), base->GetMsgPos()});
  ASSERT_EQ(walk.size(), 5u);
  for (std::size_t k = 0; k < walk.size(); ++k) {
    if (plan.by_position) {
      if (k > 0) {
        EXPECT_EQ(walk[k].pos - walk[k - 1].pos, plan.stride) << k;
      }
      base->SetMsgPos(walk[k].pos);
    } else {
      if (k > 0) {
        EXPECT_GT(walk[k].num, walk[k - 1].num) << k;
      }
      base->SeekMsg(walk[k].num);
    }
    EXPECT_EQ(base->GetMsgNum(), walk[k].num) << k;
  }
  EXPECT_TRUE(kw::CloseBaseById(base));
}

}  // namespace

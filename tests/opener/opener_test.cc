// Tests of the opener: kind letters and paths of base identifiers, the
// object made for each kind, opening real bases (read-only leaves them
// untouched), the codes left in OpenError, and closing.
#include "opener/opener.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jam/jam_base.h"
#include "msgbase/errors.h"
#include "msgdir/msgdir_base.h"
#include "squish/squish_base.h"
#include "test_files.h"

namespace {

using kw::BaseKind;

TEST(SplitBaseId, KindLettersAndPaths) {
  struct Case {
    std::string id;
    BaseKind kind;
    std::string path;
  };
  // A known letter is taken off the path, even when nothing follows it, as in "J". With an unknown
  // first character the whole identifier stays as the path, so "C:\\BASES\\FIDO" keeps its "C".
  // The last case pins the length limit: 300 characters after the letter are cut to 255.
  const std::vector<Case> cases = {
      {"J/bases/fido", kw::kBaseJam, "/bases/fido"},
      {"j/bases/fido", kw::kBaseJam, "/bases/fido"},
      {"M/bases/msg/", kw::kBaseMsgDir, "/bases/msg/"},
      {"m/bases/msg", kw::kBaseMsgDir, "/bases/msg"},
      {"F/bases/msg", kw::kBaseMsgDir, "/bases/msg"},
      {"f/bases/msg", kw::kBaseMsgDir, "/bases/msg"},
      {"*/bases/msg", kw::kBaseMsgDir, "/bases/msg"},
      {"S/bases/sq", kw::kBaseSquish, "/bases/sq"},
      {"s/bases/sq", kw::kBaseSquish, "/bases/sq"},
      {"J", kw::kBaseJam, ""},
      {"C:\\BASES\\FIDO", kw::kBaseUnknown, "C:\\BASES\\FIDO"},
      {"/bases/fido", kw::kBaseUnknown, "/bases/fido"},
      {"x/bases", kw::kBaseUnknown, "x/bases"},
      {"J" + std::string(300, 'p'), kw::kBaseJam, std::string(255, 'p')},
  };
  for (const Case& c : cases) {
    BaseKind kind = kw::kBaseJam;
    // A start value no case expects, so a path that was not written shows up.
    std::string path = "untouched";
    kw::SplitBaseId(c.id, kind, path);
    EXPECT_EQ(kind, c.kind) << c.id;
    EXPECT_EQ(path, c.path) << c.id;
  }

  BaseKind kind = kw::kBaseJam;
  std::string path = "untouched";
  // The empty identifier differs from an unknown letter: the kind is set but the path is not, so a
  // caller that reuses a string still finds the old text in it.
  kw::SplitBaseId("", kind, path);
  EXPECT_EQ(kind, kw::kBaseUnknown);
  EXPECT_EQ(path, "untouched");
}

TEST(NewBaseById, MakesTheObjectOfTheKind) {
  struct Case {
    std::string id;
    BaseKind kind;
  };
  const std::vector<Case> cases = {
      {"Jx", kw::kBaseJam},     {"jx", kw::kBaseJam},    {"Mx", kw::kBaseMsgDir},
      {"mx", kw::kBaseMsgDir},  {"Fx", kw::kBaseMsgDir}, {"fx", kw::kBaseMsgDir},
      {"*x", kw::kBaseMsgDir},  {"Sx", kw::kBaseSquish}, {"sx", kw::kBaseSquish},
      {"S", kw::kBaseSquish},   {"", kw::kBaseUnknown},  {"C:/x", kw::kBaseUnknown},
      {"?x", kw::kBaseUnknown},
  };
  for (const Case& c : cases) {
    // Cleared in every round, so the code checked below must come from this very call.
    kw::OpenError = 0;
    // The pointer starts out holding an object, so the test also shows that an unknown kind
    // empties it and that a known kind replaces what was there.
    std::unique_ptr<kw::MessageBase> base = std::make_unique<kw::JamBase>();
    const bool made = kw::NewBaseById(c.id, base);
    EXPECT_EQ(made, c.kind != kw::kBaseUnknown) << c.id;
    EXPECT_EQ(base != nullptr, made) << c.id;
    // The code is expected after success too. OpenError alone thus does not tell whether an object
    // was made; the return value does.
    EXPECT_EQ(kw::OpenError, kw::kErrOpenUnrecognizedId) << c.id;
    // A dynamic_cast of a null pointer gives null, so these three checks also hold for the unknown
    // kinds, where no object exists.
    EXPECT_EQ(dynamic_cast<kw::JamBase*>(base.get()) != nullptr, c.kind == kw::kBaseJam) << c.id;
    EXPECT_EQ(dynamic_cast<kw::MsgDirBase*>(base.get()) != nullptr, c.kind == kw::kBaseMsgDir)
        << c.id;
    EXPECT_EQ(dynamic_cast<kw::SquishBase*>(base.get()) != nullptr, c.kind == kw::kBaseSquish)
        << c.id;
    if (base) {
      EXPECT_FALSE(base->IsOpen()) << c.id;
      EXPECT_FALSE(base->IsReadOnly()) << c.id;
    }
  }
}

TEST(OpenBaseById, FailuresLeaveNoObjectAndTheFormatsCode) {
  kwtest::TempDir dir;
  struct Case {
    std::string id;
    int32_t code_group;  // the exact code for the opener, else its group
  };
  // The slash binds tighter than the plus, so dir / "missing" forms the path first and the kind
  // letter then goes in front of it.
  const std::vector<Case> cases = {
      {"", kw::kErrOpenUnrecognizedId},
      {"C:" + dir / "fido", kw::kErrOpenUnrecognizedId},
      {"M" + dir / "missing", kw::kErrMsgWrongPath},
      {"J" + dir / "missing", 0x2000},
      {"S" + dir / "missing", 0x3000},
  };
  for (const Case& c : cases) {
    for (bool read_only : {false, true}) {
      std::unique_ptr<kw::MessageBase> base;
      EXPECT_FALSE(kw::OpenBaseById(c.id, base, read_only)) << c.id;
      EXPECT_EQ(base, nullptr) << c.id;
      // The JAM and Squish cases fix just the group: the mask keeps the top hex digit of a
      // four-digit code, so 0x2001 and 0x2002 would both pass as 0x2000.
      if (c.code_group == kw::kErrOpenUnrecognizedId || c.code_group == kw::kErrMsgWrongPath) {
        EXPECT_EQ(kw::OpenError, c.code_group) << c.id;
      } else {
        EXPECT_EQ(kw::OpenError & 0xF000, c.code_group) << c.id;
      }
    }
  }
  // Checked after the writable opens as well, so opening a missing base for writing must not
  // create it.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a failed open creates nothing";
}

// Real bases of each kind open, report the read-only flag they were opened
// with, and close through CloseBaseById; a read-only open changes no file.
TEST(OpenBaseById, OpensAndClosesEveryKind) {
  kwtest::TempDir dir;
  const std::string jam = dir / "general";
  // Copies are used because the writable opens below could change the files, and the fixtures must
  // stay as they are.
  for (const char* ext : {".jhr", ".jdx", ".jdt", ".jlr"}) {
    std::filesystem::copy_file(std::string(KW_FIXTURES_DIR) + "/jam/general" + ext, jam + ext);
  }
  const std::string msg = dir / "netmail";
  ASSERT_TRUE(std::filesystem::create_directory(msg));
  // A message file is the 190-byte header, here all zero, followed directly by the text.
  ASSERT_TRUE(kwtest::WriteFile(msg + "/2.msg", std::string(190, '\0') + "Hello\r"));
  const std::string squish = dir / "echo";
  {
    std::unique_ptr<kw::MessageBase> maker;
    // NewBaseById takes the identifier with its letter, CreateBase the bare path. No message is
    // added, hence the minimum count of 0 for Squish below.
    ASSERT_TRUE(kw::NewBaseById("S" + squish, maker));
    ASSERT_TRUE(maker->CreateBase(squish));
    maker->CloseBase();
  }

  struct Case {
    std::string id;
    int32_t min_count;
  };
  const std::vector<Case> cases = {
      {"J" + jam, 1}, {"j" + jam, 1},    {"M" + msg, 1},    {"f" + msg + "/", 1},
      {"*" + msg, 1}, {"S" + squish, 0}, {"s" + squish, 0},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, since the writable open of the case before may have changed files.
    const auto before = kwtest::SnapshotDir(dir.path());
    std::unique_ptr<kw::MessageBase> base;
    kw::OpenError = 0;
    ASSERT_TRUE(kw::OpenBaseById(c.id, base, true)) << c.id << " " << kw::OpenError;
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(base->IsReadOnly()) << c.id;
    EXPECT_TRUE(base->IsOpen()) << c.id;
    EXPECT_GE(base->GetMsgCount(), c.min_count) << c.id;
    EXPECT_EQ(kw::OpenError, kw::kErrOpenUnrecognizedId) << "left as NewBaseById set it";
    EXPECT_TRUE(kw::CloseBaseById(base)) << c.id;
    EXPECT_EQ(base, nullptr);
    // Compared after the close, so anything written while closing would count as a change too.
    EXPECT_EQ(kwtest::SnapshotDir(dir.path()), before) << c.id;

    // Without the third argument the base opens for writing; the pointer is null again after the
    // close and can be reused.
    ASSERT_TRUE(kw::OpenBaseById(c.id, base)) << c.id;
    EXPECT_FALSE(base->IsReadOnly()) << c.id;
    EXPECT_TRUE(kw::CloseBaseById(base)) << c.id;
  }
}

TEST(CloseBaseById, NullAndFree) {
  std::unique_ptr<kw::MessageBase> base;
  EXPECT_FALSE(kw::CloseBaseById(base));
  EXPECT_FALSE(kw::FreeBase(base));
  // Making the object does not touch the path, so "/nowhere" need not exist. FreeBase accepts an
  // object that was never opened.
  ASSERT_TRUE(kw::NewBaseById("J/nowhere", base));
  EXPECT_TRUE(kw::FreeBase(base));
  EXPECT_EQ(base, nullptr);
}

}  // namespace

// The built kwibbler-areas as a sysop runs it: the configuration named by
// $FIDOCONFIG, relative include names taken from the working directory, the
// identifiers on standard output and every note on standard error, and the
// list piped into "kwibbler L".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "jam/jam_base.h"
#include "report_lines.h"
#include "run_program.h"
#include "test_files.h"

namespace {

using kwtest::kBanner;

void MakeJam(const std::string& path, const std::string& tid) {
  kw::JamBase base;
  ASSERT_TRUE(base.CreateBase(path));
  base.SetAreaType(1);
  ASSERT_TRUE(base.CreateMsg());
  base.WriteLine("\x01MSGID: 2:5020/1 1234abcd");
  base.WriteLine("\x01TID: " + tid);
  base.WriteLine("Hello.");
  ASSERT_TRUE(base.WriteMsg());
  ASSERT_TRUE(base.CloseMsg());
  base.CloseBase();
}

TEST(AreasProgramTest, ListFromTheEnvironmentsConfigurationFeedsKwibbler) {
  kwtest::TempDir dir;
  std::filesystem::create_directories(dir / "etc");
  std::filesystem::create_directories(dir / "jam");
  MakeJam(dir / "jam/fido_test", "Prog 1.0");
  MakeJam(dir / "jam/local_news", "Other 2.0");
  // The include name is relative to the working directory, not to the file
  // that names it.
  ASSERT_TRUE(kwtest::WriteFile(dir / "etc/config",
                                "EchoAreaDefaults -b Jam\n"
                                "include etc/areas\n"
                                "EchoArea NEW.AREA jam/new_area\n"));
  ASSERT_TRUE(kwtest::WriteFile(dir / "etc/areas",
                                "EchoArea FIDO.TEST jam/fido_test\n"
                                "EchoArea LOCAL.NEWS jam/local_news\n"));

  const kwtest::ProgramResult areas = kwtest::RunProgram(
      KW_AREAS_BINARY, {"--kind", "echo"}, dir.path(), "", {{"FIDOCONFIG", "etc/config"}});
  EXPECT_EQ(areas.code, 0);
  EXPECT_EQ(areas.out, "Jjam/fido_test\nJjam/local_news\n");
  EXPECT_EQ(areas.err,
            "kwibbler-areas: area NEW.AREA left out: jam/new_area.jhr does not exist (no message "
            "has arrived yet)\n");

  const kwtest::ProgramResult excluded =
      kwtest::RunProgram(KW_AREAS_BINARY, {"--fidoconfig", "etc/config", "--exclude", "local.*"},
                         dir.path(), "", {}, {"FIDOCONFIG"});
  EXPECT_EQ(excluded.out, "Jjam/fido_test\n");

  const kwtest::ProgramResult report =
      kwtest::RunProgram(KW_BINARY, {"L", "/T:0", "/O:"}, dir.path(), areas.out);
  EXPECT_EQ(report.code, 0) << report.err;
  EXPECT_EQ(report.out, kBanner +
                            "\r\n\r\nstatistics of L\r\n\r\n on all words\r\n\r\n"
                            "@TID: Prog 1.0 - 1\r\n@TID: Other 2.0 - 1\r\n");
}

TEST(AreasProgramTest, AnUnreadableConfigurationIsExitCode2WithNothingOnStandardOutput) {
  kwtest::TempDir dir;
  ASSERT_TRUE(kwtest::WriteFile(dir / "config", "EchoArea A jam/a -b Jam\ninclude nothing\n"));
  const kwtest::ProgramResult r =
      kwtest::RunProgram(KW_AREAS_BINARY, {"--fidoconfig=config", "--all"}, dir.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "kwibbler-areas: config:2: error: cannot read include file nothing: No such file or "
            "directory\n");
  const kwtest::ProgramResult usage = kwtest::RunProgram(KW_AREAS_BINARY, {"--bogus"}, dir.path());
  EXPECT_EQ(usage.code, 3);
  EXPECT_EQ(usage.out, "");
}

TEST(AreasProgramTest, VersionIsTheProjectVersion) {
  kwtest::TempDir dir;
  const kwtest::ProgramResult r = kwtest::RunProgram(KW_AREAS_BINARY, {"--version"}, dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "kwibbler-areas " KW_VERSION "\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace

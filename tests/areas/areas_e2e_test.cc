// The built kwibbler-areas as a sysop runs it: the configuration named by
// $FIDOCONFIG, relative include names taken from the working directory, the
// identifiers on standard output and every note on standard error, and the
// list piped into "kwibbler L".
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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
            "kwibbler-areas: 1 area left out: no base yet (no message has arrived); --verbose "
            "names them\n");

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
  // A relative include is read from the current directory, and the error
  // says where that was.
  EXPECT_EQ(r.err,
            "kwibbler-areas: config:2: error: cannot read include file nothing (relative: "
            "taken from the current directory, " +
                std::filesystem::canonical(dir.path()).string() +
                "/nothing): No such file or directory\n");
  const kwtest::ProgramResult usage =
      kwtest::RunProgram(KW_AREAS_BINARY, {"--bogus", "--all"}, dir.path());
  EXPECT_EQ(usage.code, 3);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err,
            "kwibbler-areas: unrecognized option '--bogus'\n"
            "Try 'kwibbler-areas --help' for more information.\n");
}

// Snapshot of every file under dir: its path and its bytes.
std::map<std::string, std::string> Files(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[entry.path().string()] = kwtest::ReadFile(entry.path());
  }
  return files;
}

// The weekly cron line of the README, run as cron runs it: a step that
// fails fails the whole line and nothing is posted. The case of an empty
// list (every area without a base yet) stops at "kwibbler L", which refuses
// a list that names no base (exit 2, no report). HOME and the MSGID state of
// the post are the test's own.
TEST(CronJobTest, TheDocumentedLineFailsAsAWholeAndPostsNothing) {
  const std::string readme = kwtest::ReadFile(std::string(KW_SOURCE_DIR) + "/README.md");
  const std::string prefix = "    0 6 * * 1  fido  ";
  const std::size_t at = readme.find(prefix);
  ASSERT_NE(at, std::string::npos);
  ASSERT_NE(readme.rfind("    SHELL=/bin/bash\n", at), std::string::npos);
  std::string line = readme.substr(at + prefix.size());
  line = line.substr(0, line.find('\n'));

  kwtest::TempDir dir;
  std::filesystem::create_directories(dir / "msgbase");
  std::filesystem::create_directories(dir / "jam");
  MakeJam(dir / "msgbase/stats", "Old 1.0");
  MakeJam(dir / "jam/fido_test", "Prog 1.0");
  for (std::size_t p = line.find("/var/lib/kwibbler"); p != std::string::npos;
       p = line.find("/var/lib/kwibbler", p))
    line.replace(p, 17, dir.path());
  ASSERT_TRUE(kwtest::WriteFile(dir / "bases.cfg", "EchoArea FIDO.TEST " + (dir / "jam/fido_test") +
                                                       " -b Jam\n"
                                                       "EchoArea LOCAL.NEWS " +
                                                       (dir / "jam/local") + " -b Jam\n"));
  ASSERT_TRUE(kwtest::WriteFile(dir / "nobase.cfg",
                                "EchoArea FIDO.NEW " + (dir / "jam/new") + " -b Jam\n"));
  ASSERT_TRUE(kwtest::WriteFile(dir / "local.cfg",
                                "EchoArea LOCAL.NEWS " + (dir / "jam/fido_test") + " -b Jam\n"));
  const std::string path = std::filesystem::path(KW_BINARY).parent_path().string() + ":" +
                           std::filesystem::path(KW_AREAS_BINARY).parent_path().string() + ":" +
                           std::filesystem::path(KW_POST_BINARY).parent_path().string() +
                           ":/usr/bin:/bin";
  struct Case {
    const char* what;
    const char* config;
  };
  const Case failing[] = {
      {"a missing configuration", "missing.cfg"},
      {"an empty list: no area has a base yet", "nobase.cfg"},
      {"no area selected", "local.cfg"},
  };
  for (const Case& c : failing) {
    const std::map<std::string, std::string> before = Files(dir / "msgbase");
    const kwtest::ProgramResult r = kwtest::RunProgram("/bin/bash", {"-c", line}, dir.path(), "",
                                                       {{"PATH", path},
                                                        {"HOME", dir.path()},
                                                        {"KWIBBLER_MSGID_STATE", dir / "msgid"},
                                                        {"FIDOCONFIG", dir / c.config}});
    EXPECT_NE(r.code, 0) << c.what << "\n" << r.err;
    EXPECT_NE(r.err, "") << c.what;
    EXPECT_TRUE(Files(dir / "msgbase") == before) << c.what << ": the base was written";
  }
  // The same line with bases to count posts the report.
  const std::map<std::string, std::string> before = Files(dir / "msgbase");
  const kwtest::ProgramResult ok = kwtest::RunProgram("/bin/bash", {"-c", line}, dir.path(), "",
                                                      {{"PATH", path},
                                                       {"HOME", dir.path()},
                                                       {"KWIBBLER_MSGID_STATE", dir / "msgid"},
                                                       {"FIDOCONFIG", dir / "bases.cfg"}});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_FALSE(Files(dir / "msgbase") == before) << "nothing was posted";
}

TEST(AreasProgramTest, VersionIsTheProjectVersion) {
  kwtest::TempDir dir;
  const kwtest::ProgramResult r = kwtest::RunProgram(KW_AREAS_BINARY, {"--version"}, dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "kwibbler-areas " KW_VERSION "\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace

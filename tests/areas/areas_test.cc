// kwibbler-areas over real configuration files in a temporary directory:
// which identifiers each reader rule gives, the warnings and errors with
// their file and line, the existence rule per format, selection and the
// table. "@D@" in a file, an argument or an expected text stands for the
// temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "areas/areas_run.h"
#include "areas/base_lookup.h"
#include "areas/config_source.h"
#include "areas/crashmail_config.h"
#include "pass_through_fs.h"
#include "platform/fs.h"
#include "test_files.h"

namespace kw::areas {
namespace {

// Works on its own copy of text, so callers can pass literals and the stored case tables stay
// unfilled. Text without the mark comes back as it was.
std::string Fill(std::string text, const std::string& dir) {
  for (std::size_t p = text.find("@D@"); p != std::string::npos; p = text.find("@D@", p)) {
    text.replace(p, 3, dir);
    // The search goes on behind the inserted directory name, so a name that itself held the mark
    // could not make the loop run forever.
    p += dir.size();
  }
  return text;
}

// What one run gave back. The code starts at -1, which no test here expects, so a run that set no
// exit code cannot pass for one of 0, 1, 2 or 3.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// The fixture is built anew for each TEST_F, with its own directory. Within one test the directory
// lives on from Run to Run, so a file written by one call can be read by a later Run that passes
// no files.
class AreasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bases as tossers leave them: a JAM header in lower and one in upper
    // case, a Squish data file, a *.MSG directory, and a JAM header name
    // that is a directory.
    std::filesystem::create_directories(dir_ / "jam/dirjhr.jhr");
    std::filesystem::create_directories(dir_ / "msg/dir");
    std::filesystem::create_directories(dir_ / "sq");
    // The jam directory is there already, made above as the parent of dirjhr.jhr. Only the name
    // UPPER.JHR differs in case from what the tests configure.
    ASSERT_TRUE(kwtest::WriteFile(dir_ / "jam/echo1.jhr", "JAM"));
    ASSERT_TRUE(kwtest::WriteFile(dir_ / "jam/UPPER.JHR", "JAM"));
    // An empty file is enough, since the listing tests expect this area to be found by the
    // presence of its data file.
    ASSERT_TRUE(kwtest::WriteFile(dir_ / "sq/area.sqd", ""));
    // A plain file in the place where an area of the *.MSG format names a directory; the existence
    // tests expect it not to count as a base.
    ASSERT_TRUE(kwtest::WriteFile(dir_ / "sq/msgfile", ""));
  }

  // Writes the files (the first is the configuration) and runs with args.
  Outcome Run(const std::vector<std::pair<std::string, std::string>>& files,
              const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {}) {
    // File names are relative to the temporary directory, and an existing file of the same name is
    // replaced. EXPECT_TRUE is used because the ASSERT macros return without a value, which a
    // function returning an Outcome cannot do.
    for (const auto& [name, text] : files)
      EXPECT_TRUE(kwtest::WriteFile(dir_ / name, Fill(text, dir_.path())));
    std::vector<std::string> filled;
    for (const std::string& a : args)
      filled.push_back(Fill(a, dir_.path()));
    // Stands in for the process environment, so the machine's own variables do not reach the run
    // by this way. A name not in env gives nullopt, a name with an empty value gives an empty
    // string: the reader's ifdef tells the two apart, as the FROM_ENV case shows.
    const EnvLookup lookup = [&](const std::string& name) -> std::optional<std::string> {
      const auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return Fill(it->second, dir_.path());
    };
    Outcome o;
    // The program's main function is called in this process and fills the two strings, so a test
    // can compare the whole of both outputs without starting the binary.
    o.code = RunAreas(filled, lookup, o.out, o.err);
    return o;
  }

  // The expected texts go through the same replacement as the files and arguments, so both sides
  // of a comparison name the same directory.
  std::string D(const std::string& text) { return Fill(text, dir_.path()); }

  kwtest::TempDir dir_;
};

// One configuration and the full text it must give on both outputs. All the texts still hold the
// mark for the directory: Run fills config and env, the loop fills out and err.
struct ConfigCase {
  const char* what;
  const char* config;
  const char* out;
  const char* err;
  // The default lets the cases that need no variables end after err.
  std::map<std::string, std::string> env = {};
};

// Every area printed whether its base exists or not (--all), so that each
// case shows what the reader made of its lines.
TEST_F(AreasTest, FidoconfigSnippetsAndTheIdentifiersTheyGive) {
  // The order of the expected lines is the order of the areas in the file. In the defaults case S1
  // is read before any EchoAreaDefaults and is Squish; the first such line names no type, yet M1
  // after it is Msg; after "-b Jam" J1 and D1 are JAM while S2 keeps its own -b; "off" and an
  // empty EchoAreaDefaults both lead back to Msg. LocalArea and NetmailArea lines stay Squish
  // throughout. In the file of the AreaGroup case, FIDO.TEST matches group SQ before the catch-all
  // ALL, so it is Squish and not JAM.
  const ConfigCase cases[] = {
      {"keywords in any case, -b in any case, Squish without -b",
       "ECHOAREA E1 @D@/e1 -b JAM\n"
       "echoarea E2 @D@/e2\n"
       "NetArea N1 @D@/n1 -b jam\n"
       "netmailarea N2 @D@/n2 -B Msg\n"
       "LocalArea L1 @D@/l1\n"
       "BadArea B1 @D@/b1 -b msg\n"
       "DupeArea D1 @D@/d1 -b Squish\n",
       "J@D@/e1\nS@D@/e2\nJ@D@/n1\nM@D@/n2\nS@D@/l1\nM@D@/b1\nS@D@/d1\n", ""},
      {"EchoAreaDefaults starts from Msg, applies to echo, bad and dupe areas, and stays",
       "EchoArea S1 @D@/s1\n"
       "EchoAreaDefaults -g A 2:5020/1\n"
       "EchoArea M1 @D@/m1\n"
       "LocalArea L1 @D@/l1\n"
       "NetmailArea N1 @D@/n1\n"
       "BadArea B1 @D@/b1\n"
       "EchoAreaDefaults -b Jam\n"
       "EchoArea J1 @D@/j1\n"
       "DupeArea D1 @D@/d1\n"
       "EchoArea S2 @D@/s2 -b Squish\n"
       "EchoAreaDefaults off\n"
       "EchoArea M2 @D@/m2\n"
       "EchoAreaDefaults\n"
       "EchoArea M3 @D@/m3\n",
       "S@D@/s1\nM@D@/m1\nS@D@/l1\nS@D@/n1\nM@D@/b1\nJ@D@/j1\nJ@D@/d1\nS@D@/s2\nM@D@/m2\nM@D@/m3\n",
       ""},
      {"passthrough areas are left out without a word",
       "EchoArea P1 passthrough\n"
       "EchoArea P2 PassThrough -b Jam\n"
       "EchoArea P3 @D@/p3 -b Jam -pass\n"
       "EchoArea P4 @D@/p4 -pass -b Jam\n"
       "EchoAreaDefaults passthrough -b Jam\n"
       "EchoArea P5\n"
       "EchoArea P6 2:5020/1\n"
       "EchoArea P7 @D@/p7 -b Jam\n"
       "LocalArea L1 @D@/l1 -b Jam\n",
       "J@D@/l1\n", ""},
      {"comments, continuation, quoted names and descriptions",
       "# a comment\n"
       "  EchoArea \"Q.TAG\" @D@/q -b Jam # a comment after blanks\n"
       "EchoArea H#1 @D@/h1 -d x#y\n"
       "EchoArea C1 \\\n"
       "   @D@/c1 -b \\\n"
       "   Jam\r\n"
       "EchoArea C2 @D@/c2\\\n"
       "EchoArea D1 @D@/d1 -d \"uses -b Jam\" -b Msg\n"
       "EchoArea D2 @D@/d2 -d \" -pass \" -b Jam\n"
       "commentChar ;\n"
       "EchoArea S1 @D@/s1 ; -b Jam\n"
       "EchoArea S2 @D@/s2 # -b Jam\n"
       "commentChar x\n"
       "EchoArea S3 @D@/s3 ; -b Jam\n",
       "J@D@/q\nS@D@/h1\nJ@D@/c1\nS@D@/c2\\\nM@D@/d1\nJ@D@/d2\nS@D@/s1\nJ@D@/s2\nS@D@/s3\n",
       "kwibbler-areas: @D@/cfg:13: warning: commentChar takes one of ! # $ % ;\n"},
      {"set variables, then the environment, names in either case; [OS]",
       "set Base=@D@\n"
       "EchoArea V1 [BASE]/v1 -b Jam\n"
       "EchoArea V2 [FIDO_HOME]/v2\n"
       "set FIDO_HOME = @D@/set\n"
       "EchoArea V3 [fido_home]/v3\n"
       "set FIDO_HOME=\n"
       "EchoArea V4 [FIDO_HOME]/v4\n"
       "set Q=\"@D@/quoted\" and more\n"
       "EchoArea V5 [Q]\n"
       "EchoArea V6 @D@/[OS]/[NOPE]v6\n"
       "set\n",
       "J@D@/v1\nS@D@/env/v2\nS@D@/set/v3\nS@D@/env/v4\nS@D@/quoted\nS@D@/UNIX/v6\n",
       "kwibbler-areas: @D@/cfg:10: warning: [NOPE] is not set; it stands for nothing\n"
       "kwibbler-areas: @D@/cfg:11: warning: set without \"=\"; line skipped\n",
       {{"FIDO_HOME", "@D@/env"}}},
      {"if, elseif, else, ifdef and ifndef nested; =~ and !~ as the tosser's library has them",
       "if [OS] == unix\n"
       "  EchoArea I1 @D@/i1\n"
       "  if [OS] != UNIX\n"
       "    EchoArea X1 @D@/x1\n"
       "  elif not [OS] == UNIX\n"
       "    EchoArea X2 @D@/x2\n"
       "  elseif [module] == \" \"\n"
       "    EchoArea X3 @D@/x3\n"
       "  else\n"
       "    EchoArea I2 @D@/i2\n"
       "  endif\n"
       "else\n"
       "  EchoArea X4 @D@/x4\n"
       "  set WRONG=1\n"
       "endif\n"
       "ifdef WRONG\n"
       "  EchoArea X5 @D@/x5\n"
       "endif\n"
       "ifndef WRONG\n"
       "  EchoArea I3 @D@/i3\n"
       "endif\n"
       "IFDEF FROM_ENV\n"
       "  EchoArea I4 @D@/i4\n"
       "ENDIF\n"
       "if [OS] =~ L*\n"
       "  EchoArea I5 @D@/i5\n"
       "endif\n"
       "if [OS] !~ u?i*\n"
       "  EchoArea I6 @D@/i6\n"
       "endif\n"
       "if [OS] =~ U*\n"
       "  EchoArea X6 @D@/x6\n"
       "elseif [OS] == UNIX\n"
       "  EchoArea I7 @D@/i7\n"
       "endif\n",
       "S@D@/i1\nS@D@/i2\nS@D@/i3\nS@D@/i4\nS@D@/i5\nS@D@/i6\nS@D@/i7\n",
       "",
       {{"FROM_ENV", ""}}},
      {"a `command` is never run: its line, or every branch of its if, is skipped; only lines "
       "that decide about areas are worth a warning",
       "EchoArea C1 `echo @D@`/c1 -b Jam\n"
       "set X=`echo @D@`\n"
       "EchoArea C2 [X]/c2\n"
       "if `uname` == Linux\n"
       "  EchoArea C3 @D@/c3\n"
       "else\n"
       "  EchoArea C4 @D@/c4\n"
       "endif\n"
       "EchoArea T1 @D@/[`]t1\n"
       "EchoArea T2 @D@/`t2\n",
       "S/c2\nS@D@/`t1\nS@D@/`t2\n",
       "kwibbler-areas: @D@/cfg:1: warning: a `command` is not run here; line skipped\n"
       "kwibbler-areas: @D@/cfg:3: warning: [X] is not set; it stands for nothing\n"
       "kwibbler-areas: @D@/cfg:4: warning: a `command` is not run here; every branch of this "
       "if is skipped\n"},
      {"lines it cannot use are warnings with file and line; the rest is read",
       "EchoArea\n"
       "EchoArea NOPATH relative -b Jam\n"
       "EchoArea BADTYPE @D@/bt -b Hudson\n"
       "EchoArea NOTYPE @D@/nt -b\n"
       "EchoArea GOOD @D@/good\n"
       "EchoAreaDefaults -b Ezycom\n"
       "EchoArea AFTER @D@/after\n",
       "S@D@/good\nM@D@/after\n",
       "kwibbler-areas: @D@/cfg:1: warning: EchoArea without an area name\n"
       "kwibbler-areas: @D@/cfg:2: warning: no base path for area NOPATH (a path holds a \"/\"); "
       "area left out\n"
       "kwibbler-areas: @D@/cfg:3: warning: unknown base type \"Hudson\" after -b; area BADTYPE "
       "left out\n"
       "kwibbler-areas: @D@/cfg:4: warning: -b without a base type; area NOTYPE left out\n"
       "kwibbler-areas: @D@/cfg:6: warning: unknown base type \"Ezycom\" after -b in "
       "EchoAreaDefaults\n"},
      {"AreaGroupDefaults: the EchoAreaDefaults of its line with its options over them, taken "
       "by the first group whose pattern matches, before the area's own options",
       "AreaGroup SQ fido.*,ru.* \"q*\n"
       "AreaGroup sq  xsu.*\n"
       "AreaGroup PASS pass.*\n"
       "AreaGroup BARE bare.*\n"
       "AreaGroup ALL *\n"
       "EchoAreaDefaults -b Jam -g A\n"
       "AreaGroupDefaults Sq -b Squish -g B\n"
       "AreaGroupDefaults pass passthrough\n"
       "AreaGroupDefaults ALL -d \"any\"\n"
       "AreaGroupDefaults NONE -b Jam\n"
       "EchoAreaDefaults -b Msg\n"
       "EchoArea FIDO.TEST @D@/s1\n"
       "EchoArea RU.TEST @D@/s2\n"
       "EchoArea XSU.TEST @D@/s3\n"
       "EchoArea FIDO.OWN @D@/j1 -b Jam\n"
       "EchoArea \"QUOTED\" @D@/s4\n"
       "EchoArea PASS.ME @D@/p1\n"
       "EchoArea BARE.TAG @D@/s5\n"
       "EchoArea OTHER @D@/j2\n"
       "BadArea FIDO.BAD @D@/s6\n"
       "LocalArea FIDO.LOCAL @D@/l1\n"
       "NetmailArea FIDO.NET @D@/n1\n",
       "S@D@/s1\nS@D@/s2\nS@D@/s3\nJ@D@/j1\nS@D@/s4\nS@D@/s5\nJ@D@/j2\nS@D@/s6\nS@D@/l1\nS@D@/n1\n",
       "kwibbler-areas: @D@/cfg:10: warning: AreaGroupDefaults for group NONE, which no AreaGroup "
       "line before it defines; line skipped\n"},
      {"[module] is hpt, [configdir] the configuration's directory with its slash",
       "if [module] == hpt\n"
       "  EchoArea H1 [configdir]h1\n"
       "endif\n"
       "if [module] != hpt\n"
       "  EchoArea X1 @D@/x1\n"
       "endif\n",
       "S@D@/h1\n",
       "",
       {{"module", "htick"}}},
      {"one BadArea and one DupeArea: a later line replaces the earlier, named in a warning",
       "BadArea BAD1 @D@/b1\n"
       "DupeArea DUPE1 @D@/d1\n"
       "EchoArea E1 @D@/e1\n"
       "BadArea BAD2 @D@/b2 -b Jam\n"
       "BadArea BAD3 passthrough\n"
       "BadArea BAD4 @D@/b4\n",
       "S@D@/d1\nS@D@/e1\nS@D@/b4\n",
       "kwibbler-areas: @D@/cfg:4: warning: BadArea again: this one replaces the one at "
       "@D@/cfg:1\n"
       "kwibbler-areas: @D@/cfg:5: warning: BadArea again: this one replaces the one at "
       "@D@/cfg:4\n"
       "kwibbler-areas: @D@/cfg:6: warning: BadArea again: this one replaces the one at "
       "@D@/cfg:5\n"},
      {"variables not set and commands on lines that define no area are no warning",
       "Origin [SYSTEM_NAME] at [CITY]\n"
       "Robot `hostname` areafix\n"
       "Link [UPLINK]\n"
       "EchoArea E1 @D@/e1[SUFFIX]\n"
       "include [NOWHERE]@D@/inc\n",
       "S@D@/e1\nS@D@/i1\n",
       "kwibbler-areas: @D@/cfg:4: warning: [SUFFIX] is not set; it stands for nothing\n"
       "kwibbler-areas: @D@/cfg:5: warning: [NOWHERE] is not set; it stands for nothing\n"},
  };
  // Needed by the last case only, whose include line becomes this path once the unset [NOWHERE]
  // has dropped out. WriteFile does not go through Run, so the text is filled here.
  ASSERT_TRUE(kwtest::WriteFile(dir_ / "inc", D("EchoArea I1 @D@/i1\n")));
  for (const ConfigCase& c : cases) {
    // Every case overwrites the same cfg file, so no lines are carried over from the case before.
    const Outcome o = Run({{"cfg", c.config}}, {"--fidoconfig", "@D@/cfg", "--all"}, c.env);
    // Warnings do not change the exit code: a configuration with unusable lines still succeeds as
    // long as an area is left to print.
    EXPECT_EQ(o.code, 0) << c.what;
    EXPECT_EQ(o.out, D(c.out)) << c.what;
    EXPECT_EQ(o.err, D(c.err)) << c.what;
  }
}

TEST_F(AreasTest, IncludesReadInPlaceWithTheirOwnLineNumbers) {
  const Outcome o = Run({{"cfg",
                          "EchoArea A1 @D@/a1\n"
                          "include @D@/inc\n"
                          "EchoArea A4 @D@/a4\n"
                          "if [OS] == UNIX\n"
                          "include @D@/closes\n"},
                         {"inc", "set B=@D@\nEchoArea A2 [B]/a2 -b Hudson\nEchoArea A3 [B]/a3\n"},
                         {"closes", "EchoArea A5 [B]/a5\nendif\n"}},
                        {"--fidoconfig", "@D@/cfg", "--all"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, D("S@D@/a1\nS@D@/a3\nS@D@/a4\nS@D@/a5\n"));
  EXPECT_EQ(o.err, D("kwibbler-areas: @D@/inc:2: warning: unknown base type \"Hudson\" after -b; "
                     "area A2 left out\n"));
}

// A configuration that cannot be read to its end gives no identifier at all:
// a partial list would make a partial report.
TEST_F(AreasTest, ErrorsNameFileAndLineAndPrintNothing) {
  // The error is given without the program's name and the line end, which the loop adds.
  struct Case {
    const char* config;
    const char* err;
  };
  const Case cases[] = {
      {"EchoArea A @D@/a\ninclude @D@/missing\n",
       "@D@/cfg:2: error: cannot read include file @D@/missing: No such file or directory"},
      {"EchoArea A @D@/a\ninclude @D@/jam\n",
       "@D@/cfg:2: error: cannot read include file @D@/jam: Is a directory"},
      {"include @D@/./cfg\n", "@D@/cfg:1: error: include loop: @D@/./cfg is read already"},
      {"include\n", "@D@/cfg:1: error: include without a file name"},
      {"EchoArea A @D@/a\nif [OS] == UNIX\nif 1 == 1\nendif\n",
       "@D@/cfg:2: error: this if has no endif"},
      {"endif\n", "@D@/cfg:1: error: endif without if"},
      {"else\n", "@D@/cfg:1: error: else without if"},
      {"if 1 == 1\nelse\nelseif 1 == 2\nendif\n", "@D@/cfg:3: error: elseif without if"},
      {"if 1 == 1\nelse\nelse\nendif\n", "@D@/cfg:3: error: else without if"},
      {"if [OS] = UNIX\nendif\n",
       "@D@/cfg:1: error: bad if expression \"[OS] = UNIX\" (want A == B, A != B, A =~ B or A !~ "
       "B)"},
      {"ifdef\nendif\n", "@D@/cfg:1: error: ifdef without a variable name"},
      {"set A=[A][A][A][A][A][A][A][A]\nset A=[A][A][A][A][A][A][A][A]\n"
       "set A=[A][A][A][A][A][A][A][A]\nset A=[A][A][A][A][A][A][A][A]\n"
       "set A=[A][A][A][A][A][A][A][A]\nset A=[A][A][A][A][A][A][A][A]\n",
       "@D@/cfg:5: error: line longer than 65536 bytes after expanding variables"},
  };
  for (const Case& c : cases) {
    // The variable is passed to every case, but only the last one refers to [A]; elsewhere A is
    // just an area tag.
    const Outcome o =
        Run({{"cfg", c.config}}, {"--fidoconfig", "@D@/cfg", "--all"}, {{"A", "xyz"}});
    EXPECT_EQ(o.code, 2) << c.config;
    // The first cases define area A before the line that fails, so an empty output shows that
    // areas already read are held back too.
    EXPECT_EQ(o.out, "") << c.config;
    EXPECT_EQ(o.err, D("kwibbler-areas: " + std::string(c.err) + "\n")) << c.config;
  }
  // No file of this name is written. The message has no line number, because the failure comes
  // before the first line is read.
  const Outcome missing = Run({}, {"--fidoconfig", "@D@/nothing"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err, D("kwibbler-areas: @D@/nothing: error: cannot read the configuration: "
                           "No such file or directory\n"));
  // The other reader reports a file it cannot open in the same words and with the same exit code.
  const Outcome crash = Run({}, {"--crashmail", "@D@/nothing"});
  EXPECT_EQ(crash.code, 2);
  EXPECT_EQ(crash.err, D("kwibbler-areas: @D@/nothing: error: cannot read the configuration: "
                         "No such file or directory\n"));
}

TEST_F(AreasTest, IncludeChainsAndNestingAreBounded) {
  // Seventeen files, each including the next: the sixteenth include is one
  // too deep.
  std::vector<std::pair<std::string, std::string>> files;
  // f0 is the configuration itself and its line is the first include, so the sixteenth is the one
  // in f15. The file it names exists, as do those after it, so the error can only come from the
  // depth.
  for (int i = 0; i < 17; ++i)
    files.push_back({"f" + std::to_string(i), "include @D@/f" + std::to_string(i + 1) + "\n"});
  // Ends the chain in a valid area, which would be found if the limit did not stop the reading.
  files.push_back({"f17", "EchoArea A @D@/a\n"});
  const Outcome deep = Run(files, {"--fidoconfig", "@D@/f0"});
  EXPECT_EQ(deep.code, 2);
  EXPECT_EQ(deep.err, D("kwibbler-areas: @D@/f15:1: error: includes nested deeper than 16\n"));

  std::string ifs;
  for (int i = 0; i < 65; ++i)
    ifs += "if 1 == 1\n";
  const Outcome nested = Run({{"cfg", ifs}}, {"--fidoconfig", "@D@/cfg"});
  EXPECT_EQ(nested.code, 2);
  EXPECT_EQ(nested.err, D("kwibbler-areas: @D@/cfg:65: error: if blocks nested deeper than 64\n"));
}

TEST_F(AreasTest, CrashmailSnippetsAndTheIdentifiersTheyGive) {
  // UNCONFIRMED stands after the AREA line it belongs to, so an area is not settled when its first
  // line has been read: NEW.AREA is withdrawn by it. Without the C++ escapes, the ESC path reads
  // x, two backslashes, y, a backslash, a blank and z; a backslash takes the next character as it
  // is, which gives x, one backslash, y, a blank and z.
  const Outcome o = Run({{"prefs",
                          "; a comment\n"
                          "AKA 2:5020/1\n"
                          "AREA FIDO.TEST 2:5020/1 JAM @D@/jam/fido_test\n"
                          "area msg.area 2:5020/1 msg \"@D@/msg/area\"\n"
                          "  EXPORT 2:5020/2\n"
                          "AREA PASS.THRU 2:5020/1\n"
                          "AREA BAD 2:5020/1 MSG @D@/bad\r\n"
                          "NETMAIL NETMAIL 2:5020/1 JAM @D@/netmail\n"
                          "LOCALAREA LOCAL 2:5020/1 JAM @D@/local\n"
                          "AREA DEFAULT 2:5020/1 JAM @D@/%a\n"
                          "AREA default_ab 2:5020/1 JAM @D@/%a\n"
                          "AREA NEW.AREA 2:5020/1 JAM @D@/new\n"
                          "  DESCRIPTION \"Just added\"\n"
                          "UNCONFIRMED\n"
                          "AREA \"Q TAG\" 2:5020/1 JAM \"@D@/with space/a\\\"b\"\n"
                          "AREA ESC 2:5020/1 JAM @D@/x\\\\y\\ z\n"
                          "AREA HUDSON 2:5020/1 HMB 1\n"
                          "AREA NOPATH 2:5020/1 JAM\n"
                          "NETMAIL NM2 2:5020/1\n"
                          "AREA\n"
                          "AREA NOAKA\n"}},
                        {"--crashmail", "@D@/prefs", "--all"});
  EXPECT_EQ(o.code, 0);
  // PASS.THRU, DEFAULT, default_ab and NEW.AREA are missing here and have no warning below either:
  // an area without a base and the two kinds of template are normal entries.
  EXPECT_EQ(o.out, D("J@D@/jam/fido_test\nM@D@/msg/area\nM@D@/bad\nJ@D@/netmail\nJ@D@/local\n"
                     "J@D@/with space/a\"b\nJ@D@/x\\y z\n"));
  EXPECT_EQ(o.err,
            D("kwibbler-areas: @D@/prefs:17: warning: unknown base type \"HMB\" for area HUDSON; "
              "area left out\n"
              "kwibbler-areas: @D@/prefs:18: warning: no base path for area NOPATH; area left "
              "out\n"
              "kwibbler-areas: @D@/prefs:19: warning: area NM2 has no base, which crashmail does "
              "not allow\n"
              "kwibbler-areas: @D@/prefs:20: warning: AREA without a tag\n"
              "kwibbler-areas: @D@/prefs:21: warning: no address for area NOAKA; area left out\n"));
}

// Past the line limit the read stops with an error and gives no areas.
TEST_F(AreasTest, CrashmailLinesAreBounded) {
  // Three lines, the middle one empty, so that the limits of 3 and 2 below also show that empty
  // lines count.
  const std::string prefs = D("AREA A 2:5020/1 JAM @D@/a\n\nAREA B 2:5020/1 JAM @D@/b\n");
  // The reader is called directly here, since the limits are an argument of its own and not an
  // option of the program; hence the file is written by hand.
  ASSERT_TRUE(kwtest::WriteFile(dir_ / "prefs", prefs));
  ReadLimits limits;
  limits.max_lines = 3;
  // Exactly as many lines as the limit allows is still no error.
  const ConfigResult fits = ReadCrashmailConfig(dir_ / "prefs", limits);
  EXPECT_FALSE(fits.error);
  EXPECT_EQ(fits.areas.size(), 2u);
  limits.max_lines = 2;
  const ConfigResult over = ReadCrashmailConfig(dir_ / "prefs", limits);
  // Must stop the test when it fails, as the next lines read through the error.
  ASSERT_TRUE(over.error);
  // The line named is the first one past the limit.
  EXPECT_EQ(over.error->line, 3);
  EXPECT_EQ(over.error->text, TooManyLinesText(2));
  EXPECT_TRUE(over.areas.empty());
}

// Without --all an area is printed only when its base is there: the JAM
// header or the Squish data file in any letter case, the *.MSG directory.
TEST_F(AreasTest, OnlyExistingBasesAreListedEachOneLeftOutIsNamed) {
  // The bases are those made in SetUp. The configured letter case differs on purpose from the one
  // on disk: jam/upper stands for UPPER.JHR and sq/AREA for area.sqd. JAM.DIR and MSG.FILE name
  // things that exist but are of the wrong sort, a directory for a header and a file for a
  // directory.
  const std::string config =
      "EchoArea JAM.LOWER @D@/jam/echo1 -b Jam\n"
      "EchoArea JAM.UPPER @D@/jam/upper -b Jam\n"
      "EchoArea JAM.NONE @D@/jam/none -b Jam\n"
      "EchoArea JAM.DIR @D@/jam/dirjhr -b Jam\n"
      "EchoArea SQ.AREA @D@/sq/AREA\n"
      "EchoArea SQ.NONE @D@/sq/none\n"
      "EchoArea MSG.DIR @D@/msg/dir/ -b Msg\n"
      "EchoArea MSG.FILE @D@/sq/msgfile -b Msg\n"
      "EchoArea MSG.NONE @D@/msg/none -b Msg\n";
  const Outcome o = Run({{"cfg", config}}, {"--fidoconfig", "@D@/cfg", "--verbose"});
  EXPECT_EQ(o.code, 0);
  // An identifier keeps the path as configured, with its letter case and its closing slash, and
  // not the spelling found on disk.
  EXPECT_EQ(o.out, D("J@D@/jam/echo1\nJ@D@/jam/upper\nS@D@/sq/AREA\nM@D@/msg/dir/\n"));
  EXPECT_EQ(o.err,
            D("kwibbler-areas: area JAM.NONE left out: @D@/jam/none.jhr does not exist (no message "
              "has arrived yet)\n"
              "kwibbler-areas: area JAM.DIR left out: @D@/jam/dirjhr.jhr does not exist (no "
              "message has arrived yet)\n"
              "kwibbler-areas: area SQ.NONE left out: @D@/sq/none.sqd does not exist (no message "
              "has arrived yet)\n"
              "kwibbler-areas: area MSG.FILE left out: directory @D@/sq/msgfile does not exist (no "
              "message has arrived yet)\n"
              "kwibbler-areas: area MSG.NONE left out: directory @D@/msg/none does not exist (no "
              "message has arrived yet)\n"));
  // By default one line counts them, so that cron mails no page of them;
  // --quiet drops that line and the warnings, never the list.
  const Outcome counted =
      Run({{"bad", "EchoArea X @D@/x -b Hudson\n" + config}}, {"--fidoconfig", "@D@/bad"});
  // The extra first line of this file adds a warning but no area, so the list must be the same as
  // before.
  EXPECT_EQ(counted.out, o.out);
  // The five are JAM.NONE, JAM.DIR, SQ.NONE, MSG.FILE and MSG.NONE. Area X is not among them: the
  // reader dropped it with its own warning before any base was looked for.
  EXPECT_EQ(counted.err, D("kwibbler-areas: @D@/bad:1: warning: unknown base type \"Hudson\" after "
                           "-b; area X left out\n"
                           "kwibbler-areas: 5 areas left out: no base yet (no message has "
                           "arrived); --verbose names them\n"));
  // Passes no files and reads the one named bad that the run before left in the directory.
  const Outcome quiet = Run({}, {"--fidoconfig", "@D@/bad", "--quiet"});
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.out, o.out);
  EXPECT_EQ(quiet.err, "");

  // The table shows the areas without a base as rows with "no", even though --all is not given, so
  // there is nothing to report as left out and the error output stays empty.
  const Outcome table = Run({}, {"--fidoconfig", "@D@/cfg", "--table"});
  EXPECT_EQ(table.code, 0);
  EXPECT_EQ(table.err, "");
  EXPECT_EQ(table.out, D("TAG        KIND  FORMAT  EXISTS  PATH\n"
                         "JAM.LOWER  echo  JAM     yes     @D@/jam/echo1\n"
                         "JAM.UPPER  echo  JAM     yes     @D@/jam/upper\n"
                         "JAM.NONE   echo  JAM     no      @D@/jam/none\n"
                         "JAM.DIR    echo  JAM     no      @D@/jam/dirjhr\n"
                         "SQ.AREA    echo  Squish  yes     @D@/sq/AREA\n"
                         "SQ.NONE    echo  Squish  no      @D@/sq/none\n"
                         "MSG.DIR    echo  MSG     yes     @D@/msg/dir/\n"
                         "MSG.FILE   echo  MSG     no      @D@/sq/msgfile\n"
                         "MSG.NONE   echo  MSG     no      @D@/msg/none\n"));
}

// An identifier is one line of at most 255 bytes in a list of bases; an area
// whose identifier cannot be one is left out, even with --all, and named.
TEST_F(AreasTest, AreasAListLineCannotHoldAreLeftOutAndNamed) {
  // Ends in a slash and is already filled in; its length enters the sums below.
  const std::string dir = D("@D@/");
  // The subtractions below are unsigned: a directory longer than 254 bytes would wrap around to a
  // huge length. The bound also leaves at least 55 letters for the name, and a longer temporary
  // path stops the test here.
  ASSERT_LT(dir.size(), 200u);
  // "S" and the path: 255 bytes fit, 256 do not.
  const std::string fits = dir + std::string(254 - dir.size(), 'f');
  // One letter more than the path that fits, which makes 256 bytes together with the format
  // letter.
  const std::string too_long = dir + std::string(255 - dir.size(), 'l');
  // A line break cannot be typed into the path, as it would end the configuration line, so it
  // comes in through an environment variable. AFTER shows that reading goes on behind the areas
  // left out.
  const Outcome o =
      Run({{"cfg", "EchoArea FITS " + fits + "\n" + "EchoArea TOO.LONG " + too_long + "\n" +
                       "EchoArea BROKEN [BREAK]/x\n"
                       "EchoArea AFTER @D@/after\n"}},
          {"--fidoconfig", "@D@/cfg", "--all"}, {{"BREAK", "@D@/a\nb"}});
  // Leaving out single areas is no failure while others remain.
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "S" + fits + "\n" + D("S@D@/after\n"));
  EXPECT_EQ(o.err, D("kwibbler-areas: @D@/cfg:2: warning: the identifier of area TOO.LONG is "
                     "longer than 255 bytes, more than kwibbler reads of a list line; area left "
                     "out\n"
                     "kwibbler-areas: @D@/cfg:3: warning: the path of area BROKEN holds a line "
                     "break, which a list of bases cannot; area left out\n"));
}

TEST_F(AreasTest, KindsAndGlobsSelectByTagIgnoringCase) {
  // No line names a type, so all seven are Squish, and the digit at the end of each path tells
  // which areas were chosen.
  const std::string config =
      "EchoArea FIDO.TEST @D@/1\n"
      "EchoArea fido.chat @D@/2\n"
      "EchoArea LOCAL.NEWS @D@/3\n"
      "LocalArea LOCAL.SYSOP @D@/4\n"
      "NetmailArea NETMAIL @D@/5\n"
      "BadArea BAD @D@/6\n"
      "DupeArea DUPES @D@/7\n";
  // Written once for the whole test; the runs below pass no files of their own, except the one for
  // the file named empty.
  ASSERT_TRUE(kwtest::WriteFile(dir_ / "cfg", D(config)));
  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  // Repeated options add up, as do the items of a comma list: netmail and BAD from one --kind and
  // dupe from another select areas 5, 6 and 7. An exclusion wins over an inclusion: "[lb]*" takes
  // LOCAL.NEWS, LOCAL.SYSOP and BAD, then "*sysop" removes the second, which leaves 3 and 6.
  const Case cases[] = {
      {{}, "S@D@/1\nS@D@/2\nS@D@/3\nS@D@/4\nS@D@/5\nS@D@/6\nS@D@/7\n"},
      {{"--kind", "echo"}, "S@D@/1\nS@D@/2\nS@D@/3\n"},
      {{"--kind=netmail,BAD", "--kind", "dupe"}, "S@D@/5\nS@D@/6\nS@D@/7\n"},
      {{"--kind", "echo", "--exclude", "LOCAL.*"}, "S@D@/1\nS@D@/2\n"},
      {{"--include", "fido.*"}, "S@D@/1\nS@D@/2\n"},
      {{"--include", "*.T*", "--include", "NET?AIL"}, "S@D@/1\nS@D@/5\n"},
      {{"--include", "[lb]*", "--exclude=*sysop"}, "S@D@/3\nS@D@/6\n"},
      {{"--include", "[!fl]*"}, "S@D@/5\nS@D@/6\nS@D@/7\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--fidoconfig", "@D@/cfg", "--all"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = Run({}, args);
    EXPECT_EQ(o.code, 0) << testing::PrintToString(c.args);
    EXPECT_EQ(o.out, D(c.out)) << testing::PrintToString(c.args);
  }
  // Nothing selected is a failure: an empty list would make an empty report.
  const Outcome none = Run({}, {"--fidoconfig", "@D@/cfg", "--include", "FIDO.TSET", "--table"});
  // Kept apart from 2, which stands for a configuration that could not be read.
  EXPECT_EQ(none.code, 1);
  // Not even the heading of the table is printed, although --table is given.
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, D("kwibbler-areas: no area selected: none of the 7 areas with a base in "
                        "@D@/cfg is of the kinds and tags asked for (--kind, --include, "
                        "--exclude)\n"));
  // Passthrough areas have no base and do not count as candidates, so the message differs from the
  // one above: here the configuration is the cause, not the selection options.
  const Outcome empty = Run({{"empty", "EchoArea P passthrough\n"}}, {"--fidoconfig", "@D@/empty"});
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(empty.err, D("kwibbler-areas: no area selected: @D@/empty defines no area with a "
                         "base\n"));
}

TEST_F(AreasTest, ConfigurationFromTheEnvironmentAndUsageErrors) {
  ASSERT_TRUE(kwtest::WriteFile(dir_ / "cfg", D("EchoArea A @D@/a\n")));
  const Outcome from_env = Run({}, {"--all"}, {{"FIDOCONFIG", "@D@/cfg"}});
  EXPECT_EQ(from_env.code, 0);
  EXPECT_EQ(from_env.out, D("S@D@/a\n"));
  // Without the variable the husky default is read (absent on this machine,
  // or not the test's file).
  const Outcome fallback = Run({}, {"--all"}, {{"FIDOCONFIG", ""}});
  // Whether this machine has a default configuration is unknown, so neither the exit code nor the
  // list is checked, only that no message names the test's own directory.
  EXPECT_EQ(fallback.err.find(D("@D@")), std::string::npos);

  // --module names the tosser; abbreviations of long options and "--" are
  // the C library's.
  ASSERT_TRUE(kwtest::WriteFile(
      dir_ / "mod", D("if [module] == htick\nEchoArea T @D@/t\nelse\nEchoArea H @D@/h\nendif\n")));
  // Without --module the condition is false and the else branch is read.
  EXPECT_EQ(Run({}, {"--fidoconfig", "@D@/mod", "--all"}).out, D("S@D@/h\n"));
  EXPECT_EQ(Run({}, {"--fido=@D@/mod", "--mod", "htick", "--al", "--"}).out, D("S@D@/t\n"));

  const Outcome help = Run({}, {"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, AreasHelp());
  // Every option of the option table is in the help, one line each.
  for (const char* option :
       {"--fidoconfig FILE", "--crashmail FILE", "--module NAME", "--kind LIST", "--include GLOB",
        "--exclude GLOB", "--all", "--table", "--verbose", "--quiet", "-h, --help", "--version"}) {
    // The two blanks after the option show that its text ends there and the description follows,
    // so an option with a longer argument name would not match by its beginning.
    EXPECT_NE(help.out.find(std::string(option) + "  "), std::string::npos) << option;
  }
  // The manual page has an entry for each of them.
  const std::string man = kwtest::ReadFile(std::string(KW_SOURCE_DIR) + "/man/kwibbler-areas.1.in");
  for (const char* option : {"fidoconfig", "crashmail", "module", "kind", "include", "exclude",
                             "all", "table", "verbose", "quiet", "help", "version"}) {
    bool entry = false;
    // The manual source writes a hyphen as a backslash and a hyphen, and starts an entry with .TP
    // followed by one of three font macros, depending on what follows the option's name. One match
    // among the three is enough.
    for (const char* macro : {".TP\n.B ", ".TP\n.BI ", ".TP\n.BR "})
      entry = entry || man.find(std::string(macro) + "\\-\\-" + option) != std::string::npos;
    EXPECT_TRUE(entry) << option;
  }
  std::size_t start = 0;
  // Steps through the help line by line. The start moves behind the line end before the next
  // search uses it, so nl - start is the length without the line end; 80 is still allowed.
  for (std::size_t nl = help.out.find('\n'); nl != std::string::npos;
       start = nl + 1, nl = help.out.find('\n', start)) {
    EXPECT_LE(nl - start, 80u) << help.out.substr(start, nl - start);
  }

  struct Case {
    std::vector<std::string> args;
    const char* message;  // after the parser's own message, if any
  };
  // An empty message marks the mistakes that the option parser finds by itself: its own text does
  // not arrive in the error string of the run, so only the closing hint is left to compare. Both
  // orders of the two file options are tried, since the conflict must not depend on which comes
  // first. After "--" even --all is a plain argument.
  const Case cases[] = {
      {{"--kind", "echo,file"},
       "kwibbler-areas: unknown kind \"file\" (kinds: echo, netmail, local, bad, dupe)\n"},
      {{"--kind"}, ""},
      {{"--fidoconfig", "a", "--crashmail", "b"},
       "kwibbler-areas: --fidoconfig and --crashmail exclude each other\n"},
      {{"--crashmail=b", "--fidoconfig=a"},
       "kwibbler-areas: --fidoconfig and --crashmail exclude each other\n"},
      {{"-a"}, ""},
      {{"--bogus"}, ""},
      {{"/etc/fido/config"}, "kwibbler-areas: unexpected argument \"/etc/fido/config\"\n"},
      {{"--", "--all"}, "kwibbler-areas: unexpected argument \"--all\"\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = Run({}, c.args);
    // Usage errors have a code of their own, next to 1 for an empty selection and 2 for an
    // unreadable configuration.
    EXPECT_EQ(o.code, 3);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              std::string(c.message) + "Try 'kwibbler-areas --help' for more information.\n");
  }
}

// Columns are counted by what a terminal shows: tags in UTF-8 (Cyrillic,
// accents, CJK) line up with ASCII ones.
TEST_F(AreasTest, TableColumnsAlignByDisplayWidth) {
  // The widest tag has 9 columns and the gap is 2, so the next column starts after 11. The
  // Cyrillic tag fills 4 columns with 8 bytes and the CJK tag 4 columns with 6 bytes; both need 7
  // blanks. Counting bytes would give 3 and 5 and shift these rows.
  const Outcome table = Run({{"cfg",
                              "EchoArea \xD0\xA4\xD0\x98\xD0\x94\xD0\x9E @D@/jam/echo1 -b Jam\n"
                              "EchoArea \xE6\x97\xA5\xE6\x9C\xAC @D@/sq/area\n"
                              "EchoArea ASCII.TAG @D@/msg/dir -b Msg\n"}},
                            {"--fidoconfig", "@D@/cfg", "--table"});
  EXPECT_EQ(table.code, 0);
  EXPECT_EQ(table.out, D("TAG        KIND  FORMAT  EXISTS  PATH\n"
                         "\xD0\xA4\xD0\x98\xD0\x94\xD0\x9E       echo  JAM     yes     "
                         "@D@/jam/echo1\n"
                         "\xE6\x97\xA5\xE6\x9C\xAC       echo  Squish  yes     @D@/sq/area\n"
                         "ASCII.TAG  echo  MSG     yes     @D@/msg/dir\n"));
  struct Case {
    const char* text;
    std::size_t width;
  };
  // Bytes that do not form a valid UTF-8 sequence count one column each, so the function gives a
  // width for any input: the cut sequence of two bytes gives 2, and the last row with its five
  // bytes gives 5.
  const Case cases[] = {
      {"", 0},
      {"FIDO.TEST", 9},
      {"\xD0\xA4\xD0\x98\xD0\x94\xD0\x9E", 4},  // Cyrillic, two bytes each
      {"e\xCC\x81t\xC3\xA9", 3},                // a combining accent takes no column
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4},          // CJK, two columns each
      {"\xF0\x9F\x98\x80", 2},                  // an emoji
      {"\x8F\xA0\xE0", 3},                      // CP866 bytes: not UTF-8, one each
      {"\xE6\x97", 2},                          // a cut sequence
      {"\xC0\xAF\xED\xA0\x80", 5},              // overlong form and a surrogate
  };
  for (const Case& c : cases)
    EXPECT_EQ(DisplayWidth(c.text), c.width) << testing::PrintToString(std::string(c.text));
}

// The existence check lists each directory once however many areas it
// holds, and resolves letter case from that listing in every component.
TEST_F(AreasTest, ExistenceListsEachDirectoryOnce) {
  // One object serves all the lookups of this test, because the listings are remembered in it from
  // call to call.
  BaseLookup lookup;
  std::string looked_for;
  // Built by hand, without a configuration. Both the directory and the file name differ in letter
  // case from jam/echo1.jhr on disk.
  Area area{"T", AreaKind::kEcho, BaseFormat::kJam, D("@D@/JAM/Echo1"), "cfg", 1};
  EXPECT_TRUE(lookup.BaseExists(area, looked_for));
  // The name handed back is the configured path with the extension added, not the spelling found
  // on disk. This is the name the notes about missing bases show.
  EXPECT_EQ(looked_for, D("@D@/JAM/Echo1.jhr"));
  // The count after the first lookup, which had to go through the directories down to jam; the
  // lookups that follow may not raise it.
  const std::size_t listed = lookup.listed();
  for (int i = 0; i < 1000; ++i) {
    // A new name each time, so an answer remembered per area would not help; only the remembered
    // listing of jam keeps the count still.
    area.path = D("@D@/jam/none") + std::to_string(i);
    EXPECT_FALSE(lookup.BaseExists(area, looked_for));
  }
  // The first missing component can be seen from the listing of its parent, which is known
  // already, so the deeper ones need no look at the disk.
  area.path = D("@D@/nodir/deeper/none");
  EXPECT_FALSE(lookup.BaseExists(area, looked_for));
  EXPECT_EQ(lookup.listed(), listed);
  // Comes after the count has been compared, because these two paths lead into directories not
  // visited so far.
  area = {"M", AreaKind::kEcho, BaseFormat::kMsg, D("@D@/MSG/Dir/"), "cfg", 1};
  EXPECT_TRUE(lookup.BaseExists(area, looked_for));
  area.path = D("@D@/sq/msgfile");
  EXPECT_FALSE(lookup.BaseExists(area, looked_for));
}

// The real file system, but for the paths of a map, which are looked up
// (stat) and opened under other names: default configurations placed where
// the test wants them.
class PlacedFileSystem final : public kwtest::PassThroughFileSystem {
 public:
  explicit PlacedFileSystem(std::map<std::string, std::string> placed)
      : placed_(std::move(placed)) {}
  // Takes the object out of use before it goes away, also when a failed ASSERT leaves the test
  // early; otherwise the program would keep a pointer to a destroyed local object.
  ~PlacedFileSystem() override { platform::SetFileSystem(nullptr); }

  // Must map names just as Stat does: a default is first looked up and then opened, and if only
  // one of the two were redirected the program would find one file and read another.
  int Open(const std::string& path, platform::Access access, int& err) override {
    return real().Open(Place(path), access, err);
  }
  bool Stat(const std::string& path, bool follow, platform::FileInfo& info, int& err) override {
    return real().Stat(Place(path), follow, info, err);
  }

 private:
  // Only a path equal to a key is replaced, not paths below it. Others come back as they are, so
  // the files of the temporary directory stay reachable by their own names.
  std::string Place(const std::string& path) const {
    const auto it = placed_.find(path);
    return it == placed_.end() ? path : it->second;
  }
  std::map<std::string, std::string> placed_;
};

// Without a file option: $FIDOCONFIG, else the first husky default that is a
// file; with none, an error naming every place tried and how to choose.
TEST_F(AreasTest, TheDefaultConfigurationIsTheFirstHuskyDefaultThatExists) {
  // Two configurations with different areas, so the output tells which of them was read.
  ASSERT_TRUE(kwtest::WriteFile(dir_ / "husky", D("EchoArea H @D@/h\n")));
  ASSERT_TRUE(kwtest::WriteFile(dir_ / "fido", D("EchoArea F @D@/f\n")));
  PlacedFileSystem fs({{"/etc/ftn/config", D("@D@/jam")},  // a directory: passed over
                       {"/etc/husky/config", D("@D@/husky")},
                       {"/etc/fido/config", D("@D@/fido")}});
  platform::SetFileSystem(&fs);
  // An empty value counts as not set. The first default is passed over, the second gives area H,
  // and the third is not reached although it is there too.
  EXPECT_EQ(Run({}, {"--all"}, {{"FIDOCONFIG", ""}}).out, D("S@D@/h\n"));
  // A file named by the variable comes before all the defaults, even though the husky one would be
  // found.
  EXPECT_EQ(Run({}, {"--all"}, {{"FIDOCONFIG", "@D@/fido"}}).out, D("S@D@/f\n"));
  std::string file, error;
  // Called without an environment lookup, which leaves only the defaults.
  EXPECT_TRUE(FindDefaultFidoConfig(nullptr, file, error));
  // The result is the name that was asked for, not the file it was placed on.
  EXPECT_EQ(file, "/etc/husky/config");

  platform::SetFileSystem(nullptr);
  // All four defaults are mapped to a file that does not exist, so a configuration installed on
  // the machine cannot change the result.
  PlacedFileSystem none({{"/etc/ftn/config", D("@D@/absent")},
                         {"/etc/husky/config", D("@D@/absent")},
                         {"/etc/fido/config", D("@D@/absent")},
                         {"/usr/local/etc/fido/config", D("@D@/absent")}});
  platform::SetFileSystem(&none);
  const Outcome missing = Run({}, {}, {});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "kwibbler-areas: no fidoconfig found (FIDOCONFIG is not set; tried /etc/ftn/config, "
            "/etc/husky/config, /etc/fido/config, /usr/local/etc/fido/config); name one with "
            "--fidoconfig FILE or FIDOCONFIG=FILE, or use --crashmail FILE\n");
}

TEST(GlobMatchTest, ShellPatternsIgnoringCase) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // In "a*b*c" against aXbYbZc the stars can take X and YbZ, with the c at the end left for the
  // last letter; without that c there is no match. A closing bracket right after the opening one
  // belongs to the set, and a bracket that is never closed is an ordinary character. The last case
  // has no b to find: a matcher that tried every way to share the letters among the stars would do
  // a great deal of work before it gave up.
  const Case cases[] = {
      {"FIDO.*", "fido.test", true},
      {"FIDO.*", "FIDO", false},
      {"*", "", true},
      {"?", "", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"[a-c]x", "Bx", true},
      {"[!a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[]]", "]", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"[ab", "[ab", true},
      {"*.[Tt]EST", "ru.test", true},
      {"**a", "a", true},
      {"*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GlobMatch(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

}  // namespace
}  // namespace kw::areas

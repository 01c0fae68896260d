// Options, type order, list lines and percentages.
#include "stats/command_line.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

// The scan starts at index 1, so the string at index 0 never counts as an option, whatever it
// looks like. An option needs the slash, its letter and the colon: "-T:1", "T:1" and "/T" leave
// the defaults alone, while "/T:" does match and sets an empty value.
TEST(ParseOptionsTest, PrefixesInEitherCaseLastOneWinsOthersIgnored) {
  struct Case {
    std::vector<std::string> args;
    const char* types;
    const char* kludge;
    const char* report;
  };
  const Case cases[] = {
      {{"Mx"}, "21", "TID", "KWIBBLER.OUT"},
      {{"Mx", "/t:0", "/K:pid", "/o:Out.Txt"}, "0", "pid", "Out.Txt"},
      {{"Mx", "/T:1", "/T:22"}, "22", "TID", "KWIBBLER.OUT"},
      {{"Mx", "-T:1", "/X:1", "T:1", "/T"}, "21", "TID", "KWIBBLER.OUT"},
      {{"Mx", "/T:", "/O:", "/K:"}, "", "", ""},
      {{"/T:5"}, "21", "TID", "KWIBBLER.OUT"},  // argument 1 is never an option
  };
  for (const Case& c : cases) {
    Options opts;
    ParseOptions(c.args, opts);
    EXPECT_EQ(opts.TypeList, c.types);
    EXPECT_EQ(opts.ControlLineName, c.kludge);
    EXPECT_EQ(opts.ReportPath, c.report);
  }
  Options opts;
  // A value is cut to its first 255 characters rather than rejected.
  ParseOptions({"Mx", "/K:" + std::string(300, 'k')}, opts);
  EXPECT_EQ(opts.ControlLineName, std::string(255, 'k'));
}

TEST(SortTypeListTest, DescendingKeysWithZeroAndLettersAsTen) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Characters of equal key keep their input order, so both "0x" and "x0" come back unchanged. In
  // "a9b0" the keys are 10, 9, 10, 10, which moves only the 9 and gives "ab09".
  const Case cases[] = {
      {"21", "21"}, {"12", "21"}, {"102", "021"}, {"35", "53"}, {"x1", "x1"},     {"1x", "x1"},
      {"22", "22"}, {"", ""},     {"0x", "0x"},   {"x0", "x0"}, {"1902", "0921"}, {"a9b0", "ab09"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SortTypeList(c.in), c.out) << c.in;
}

TEST(SplitListLinesTest, CrLfAndLfFilesGiveTheSameIdentifiers) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(SplitListLines("Ma\r\nJb\r\n"), (Lines{"Ma", "Jb"}));
  EXPECT_EQ(SplitListLines("Ma\nJb\n"), (Lines{"Ma", "Jb"}));
  EXPECT_EQ(SplitListLines("Ma\nJb"), (Lines{"Ma", "Jb"}));
  EXPECT_EQ(SplitListLines("Ma\r\nJb\r"), (Lines{"Ma", "Jb"}));
  // An empty line between others is kept as an empty identifier, but the final LF ends the last
  // line and starts no new one.
  EXPECT_EQ(SplitListLines("Ma\n\nJb\n"), (Lines{"Ma", "", "Jb"}));
  EXPECT_EQ(SplitListLines(" Ma \n"), (Lines{" Ma "}));  // no trimming
  EXPECT_EQ(SplitListLines("\n"), (Lines{""}));
  EXPECT_EQ(SplitListLines(""), Lines{});
  EXPECT_EQ(SplitListLines(std::string(300, 'a') + "\nMb"), (Lines{std::string(255, 'a'), "Mb"}));
}

TEST(PercentTest, RoundsHalvesAwayFromZero) {
  struct Case {
    int64_t a, b;
    const char* want;
  };
  // 1/8 is 12.5 and becomes 13, and -1/8 becomes -13. A zero divisor gives "?%", and the last case
  // needs a product wider than 32 bits.
  const Case cases[] = {
      {1, 4, "25%"},   {4, 4, "100%"},   {1, 3, "33%"},  {2, 3, "67%"},
      {1, 8, "13%"},   {0, 3, "0%"},     {6, 4, "150%"}, {1, 200, "1%"},
      {-1, 8, "-13%"}, {1, -127, "-1%"}, {5, 0, "?%"},   {2147483647, 1, "214748364700%"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Percent(c.a, c.b), c.want) << c.a << "/" << c.b;
}

}  // namespace
}  // namespace kw

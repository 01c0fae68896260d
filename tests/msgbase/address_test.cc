// FidoNet addresses: parsing of full and partial forms, text forms, order.
#include "msgbase/address.h"

#include <gtest/gtest.h>

#include <string>

#include "addresses.h"

namespace kw {
namespace {

using kwtest::Addr;

// Checks the lenient parser, the strict parser, the text forms and the ordering of addresses,
// mostly from tables. StrToAddr works on an address that already holds values: parts the text
// leaves out can keep them, and a failed parse can still change fields, so its rows give the
// address before and after. StrToAddrStrict takes a whole address or leaves the target as it was
// and gives a reason. Failures print addresses through AddrToStr4D, which shows the point even
// when it is 0.
TEST(StrToAddrTest, FormsAndFailures) {
  struct Case {
    std::string text;
    FtnAddress before;
    FtnAddress after;
    bool ok;
  };
  // Parts to the left of those given keep their old value, while a missing point becomes 0 once a
  // node is given: "50/1" over 2:0/0.7 gives 2:50/1.0, but "2:51" over 2:50/1.7 keeps node and
  // point. A bad number leaves its own field 0 and the fields read before it set, so "2:abc/1"
  // over nines ends as 2:0/9.9. Wrapping is to signed 16 bits: 40000 - 65536 = -25536.
  const Case cases[] = {
      {"2:50/1@fidonet", Addr(0, 0, 0, 0), Addr(2, 50, 1, 0), true},
      {"2:50/1.3", Addr(0, 0, 0, 0), Addr(2, 50, 1, 3), true},
      {"2:50/1.3@fidonet.org", Addr(9, 9, 9, 9), Addr(2, 50, 1, 3), true},
      {"2:50/1", Addr(9, 9, 9, 9), Addr(2, 50, 1, 0), true},
      {"50/1", Addr(2, 0, 0, 7), Addr(2, 50, 1, 0), true},
      {"50/1.4", Addr(2, 0, 0, 7), Addr(2, 50, 1, 4), true},
      {"1", Addr(2, 50, 0, 7), Addr(2, 50, 1, 0), true},
      {"1.2", Addr(2, 50, 0, 7), Addr(2, 50, 1, 2), true},
      {"/1", Addr(2, 50, 0, 7), Addr(2, 50, 1, 0), true},
      {".7", Addr(2, 50, 1, 0), Addr(2, 50, 1, 7), true},
      {".", Addr(2, 50, 1, 5), Addr(2, 50, 1, 0), true},
      {"2:51", Addr(2, 50, 1, 7), Addr(2, 51, 1, 7), true},
      {":2:50/1", Addr(0, 0, 0, 0), Addr(2, 50, 1, 0), true},
      // Separators are interchangeable within a form and runs collapse.
      {"2:50//1", Addr(0, 0, 0, 0), Addr(2, 50, 1, 0), true},
      {"2/50:1", Addr(0, 0, 0, 0), Addr(2, 50, 1, 0), true},
      {"2:50/1.2.3", Addr(0, 0, 0, 0), Addr(2, 50, 1, 2), true},
      // Numbers follow the library number rule and keep their low 16 bits.
      {"2:50/40000", Addr(0, 0, 0, 0), Addr(2, 50, -25536, 0), true},
      {"2:50/70000", Addr(0, 0, 0, 0), Addr(2, 50, 4464, 0), true},
      {"2:$10/ 1", Addr(0, 0, 0, 0), Addr(2, 16, 1, 0), true},
      {"2:-1/1", Addr(0, 0, 0, 0), Addr(2, -1, 1, 0), true},
      {"", Addr(9, 9, 9, 9), Addr(9, 9, 9, 9), false},
      {"@fidonet", Addr(9, 9, 9, 9), Addr(9, 9, 9, 9), false},
      {"/", Addr(9, 9, 9, 9), Addr(9, 9, 9, 9), false},
      {"2:abc/1", Addr(9, 9, 9, 9), Addr(2, 0, 9, 9), false},
      {"2:50/1.x", Addr(0, 0, 0, 0), Addr(2, 50, 1, 0), false},
      {"2:50/1 ", Addr(0, 0, 0, 0), Addr(2, 50, 0, 0), false},
      {"x/1", Addr(9, 9, 9, 9), Addr(9, 0, 9, 9), false},
      {".x", Addr(9, 9, 9, 9), Addr(9, 9, 9, 0), false},
      {"1.x", Addr(9, 9, 9, 9), Addr(9, 9, 1, 0), false},
      {"2:99999999999/1", Addr(9, 9, 9, 9), Addr(2, 0, 9, 9), false},
  };
  for (const Case& c : cases) {
    FtnAddress a = c.before;
    EXPECT_EQ(StrToAddr(c.text, a), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(a, c.after) << '"' << c.text << "\" gave " << AddrToStr4D(a);
  }
}

TEST(StrToAddrTest, OverlongTextIsCutTo255) {
  FtnAddress a = Addr(9, 9, 9, 9);
  // The prefix is 7 bytes and the zeros 248, so the "x" added below is byte 256. If it were read,
  // the parse would fail as it does for "2:50/1.x".
  std::string text = "2:50/1." + std::string(248, '0');  // 255 bytes
  EXPECT_TRUE(StrToAddr(text + "x", a));
  EXPECT_EQ(a, Addr(2, 50, 1, 0));
}

TEST(AddrToStrTest, TextForms) {
  struct Case {
    FtnAddress a;
    const char* s4d;
    const char* s3d;
    const char* s;
  };
  // The forms differ only in the point: s4d has it in every row, s3d in none, s only when it is
  // not 0. The last row shows that the test is for nonzero, not positive: 65535 is held as -1 and
  // still printed.
  const Case cases[] = {
      {Addr(2, 50, 1, 0), "2:50/1.0", "2:50/1", "2:50/1"},
      {Addr(2, 50, 1, 7), "2:50/1.7", "2:50/1", "2:50/1.7"},
      {Addr(0, 0, 0, 0), "0:0/0.0", "0:0/0", "0:0/0"},
      {Addr(1, 2, 40000, 0), "1:2/-25536.0", "1:2/-25536", "1:2/-25536"},
      {Addr(-1, -32768, 32767, 65535), "-1:-32768/32767.-1", "-1:-32768/32767",
       "-1:-32768/32767.-1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddrToStr4D(c.a), c.s4d);
    EXPECT_EQ(AddrToStr3D(c.a), c.s3d);
    EXPECT_EQ(AddrToStr(c.a), c.s);
  }
  FtnAddress a = Addr(1, 2, 3, 4);
  ClearAddr(a);
  EXPECT_EQ(a, FtnAddress{});
}

TEST(CompareAddrTest, SignedFieldOrder) {
  struct Case {
    FtnAddress a;
    FtnAddress b;
    int result;
  };
  // Zone outranks net, net outranks node and node outranks point, so 3:1/1 sorts after 2:99/9.9.
  // Fields compare as signed: net 40000 is held as -25536 and comes before net 5.
  const Case cases[] = {
      {Addr(2, 50, 1, 0), Addr(2, 50, 1, 1), -1}, {Addr(3, 1, 1, 0), Addr(2, 99, 9, 9), 1},
      {Addr(2, 50, 1, 3), Addr(2, 50, 1, 3), 0},  {Addr(2, 40000, 1, 0), Addr(2, 5, 1, 0), -1},
      {Addr(2, 5, 2, 0), Addr(2, 5, 1, 9), 1},    {Addr(2, 5, 1, -1), Addr(2, 5, 1, 0), -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareAddr(c.a, c.b), c.result) << AddrToStr4D(c.a) << " vs " << AddrToStr4D(c.b);
    // Swapping the arguments must flip the sign, and equal addresses must give 0 both ways.
    EXPECT_EQ(CompareAddr(c.b, c.a), -c.result);
  }
}

}  // namespace
}  // namespace kw

namespace kw {
namespace {

TEST(StrictAddressTest, OnlyWholeAddressesInRangeAreTaken) {
  // Numbers that would wrap to something plausible are refused here: 65537 would become zone 1,
  // 70556 net 5020 and 65536 point 0. The node "0000001" is refused although its value is 1.
  const struct {
    const char* text;
    const char* parsed;  // AddrToStr4D; null: refused
    const char* why;     // a part of the reason given
  } cases[] = {
      {"2:5020/1", "2:5020/1.0", ""},
      {"2:5020/1.7", "2:5020/1.7", ""},
      {"1:0/0", "1:0/0.0", ""},
      {"32767:32767/32767.32767", "32767:32767/32767.32767", ""},
      {"2:5020/1@fidonet", "2:5020/1.0", ""},
      {"2:5020/1.7@fido-net.org", "2:5020/1.7", ""},
      {"65537:5020/1", nullptr, "zone must be 1 to 32767"},
      {"0:5020/1", nullptr, "zone must be 1 to 32767"},
      {"32768:1/1", nullptr, "zone must be"},
      {"2:70556/1", nullptr, "net must be 0 to 32767"},
      {"2:5020/40000", nullptr, "node must be 0 to 32767"},
      {"2:5020/1.65536", nullptr, "point must be"},
      {"2:5020/0000001", nullptr, "node must be"},
      {"2:/1", nullptr, "no net number"},
      {"2:5020/", nullptr, "no node number"},
      {"2:5020/1.", nullptr, "no point number"},
      {"2:5020", nullptr, "expected \"/\""},
      {"5020/1", nullptr, "expected \":\""},
      {"2:5020/1/7", nullptr, "unexpected \"/7\""},
      {"2:5020:1/7", nullptr, "expected \"/\""},
      {"2:5020/1.2.3", nullptr, "unexpected \".3\""},
      {"2:$13A0/1", nullptr, "no net number"},
      {"2:-1/1", nullptr, "no net number"},
      {" 2:5020/1", nullptr, "no zone number"},
      {"2:5020/1 ", nullptr, "unexpected \" \""},
      {"", nullptr, "no zone number"},
      {"2:5020/1@", nullptr, "a domain is"},
      {"2:5020/1@fido net", nullptr, "a domain is"},
      {"@fidonet", nullptr, "no zone number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Nines show both outcomes: a refusal must leave all four, and an accepted text without a
    // point must replace the last one with 0.
    FtnAddress a{9, 9, 9, 9};
    std::string why;
    const bool ok = StrToAddrStrict(c.text, a, &why);
    if (c.parsed != nullptr) {
      EXPECT_TRUE(ok) << why;
      EXPECT_EQ(AddrToStr4D(a), c.parsed);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(a, (FtnAddress{9, 9, 9, 9}));
      // Only a part of the reason is compared, so the wording around it can change without
      // breaking the row.
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

}  // namespace
}  // namespace kw

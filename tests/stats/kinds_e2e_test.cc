// Runs of kwibbler with report kinds over a small *.MSG area made byte by
// byte: the text and JSON reports against counts written out by hand (ties,
// case, empty names, reply marks, quotes at and past the 10th byte, dates at
// midnight and at the ends of a /D: window, a message without a date,
// charset lines of several kinds and none), the same report at 1 and 8
// threads and over a list, the change since an earlier JSON report, the
// HTML page, and the default report left as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "console_capture.h"
#include "msg_file.h"
#include "platform/console.h"
#include "stats/run.h"
#include "test_files.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct Msg {
  std::string addr;  // zone:net/node
  std::string from, to, subject, date;
  std::string kludges;  // control lines, each "\x01...\r"
  std::string body;     // body lines, each ending in CR
};

// A *.MSG file: the 190-byte header, the text and its NUL.
std::string MsgFile(const Msg& m) {
  const std::size_t colon = m.addr.find(':'), slash = m.addr.find('/');
  kwtest::MsgFields f;
  f.from = m.from;
  f.to = m.to;
  f.subject = m.subject;
  f.date = m.date;
  f.orig_node = static_cast<int16_t>(std::stoi(m.addr.substr(slash + 1)));
  f.orig_net = static_cast<int16_t>(std::stoi(m.addr.substr(colon + 1, slash - colon - 1)));
  std::string b = kwtest::MsgHeaderBytes(f);
  b += "\x01MSGID: " + m.addr + " 00000001\r" + m.kludges + m.body + "--- \r * Origin: x (" +
       m.addr + ")\rSEEN-BY: 5020/1 2\r";
  b += '\0';
  return b;
}

// Seven messages, the counts of each kind written out beside the tests.
// Text bytes: 100, 128, 121, 89, 89, 76, 90 (MSGID line 26 or 25, TID 10,
// CHRS 15 or 16, CHARSET 16, body with its CRs, tear 5, origin 24 or 23,
// SEEN-BY 18). Body bytes (no line ends): 1: "Hello all" 9 + " > two" 6 (quoted) = 15;
// 2: "0123456789> no" 14 ('>' 11th, not quoted) + "123456789> yes" 14
// (10th, quoted) = 28; 3: 6 + 14 (quoted) = 20; 4: 1; 5: 0; 6: 2; 7: 3
// (quoted).
const std::vector<Msg> kMessages = {
    {"2:5020/1", "Ann Walker", "All", "Hello", "01 Dec 26  00:00:00", "\x01TID: A 1\r",
     "Hello all\r > two\r"},
    {"2:5020/1", "ANN WALKER", "Bob", "Re: Hello", "01 Dec 26  23:59:59",
     "\x01TID: A 1\r\x01" "CHRS: CP866 2\r", "0123456789> no\r123456789> yes\r"},
    {"2:5020/2", "Bob", "ann walker", "Re[3]: Re:  hello", "02 Dec 26  12:30:00",
     "\x01TID: B 2\r\x01" "CHRS: KOI8-R 2\r", "\xf0\xd2\xc9\xd7\xc5\xd4\r>>> all quoted\r"},
    {"1:104/5", "\xf0\xc5\xd4\xd2", "All", "Test", "02 Dec 26  12:59:00",
     "\x01" "CHRS: KOI8-R 2\r", "x\r"},
    {"2:5020/2", "", "", "\x8f\xe0\xa8\xa2\xa5\xe2", "not a date", "\x01" "CHARSET: CP866\r", ""},
    {"2:5020/2", "Bob", "All", "Caf\x82", "03 Dec 26  07:05:00", "", "ok\r"},
    {"1:104/5", "Dora", "Bob", "na\xefve", "03 Dec 26  07:59:59", "\x01" "CHRS: UTF-8 4\r",
     "> q\r"},
};

class KindsRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeArea("area", kMessages);
  }

  void MakeArea(const std::string& name, const std::vector<Msg>& msgs) {
    fs::create_directories(dir_ / name);
    for (std::size_t i = 0; i < msgs.size(); ++i)
      ASSERT_TRUE(kwtest::WriteFile(dir_ / name + "/" + std::to_string(i + 1) + ".MSG",
                                    MsgFile(msgs[i])));
  }

  struct Outcome {
    int code = -1;
    std::string err;
    std::string report;
  };

  // A run in this process: the base argument, options, thread count and
  // range size (1: a range per message).
  Outcome Run(std::vector<std::string> args, int threads = 1) {
    const std::string report = dir_ / "report.out";
    fs::remove(report);
    kwtest::Capture out, err;
    platform::Console out_con(out.Sink(), {false, false});
    platform::Console err_con(err.Sink(), {false, false});
    RunIo io;
    io.out = &out_con;
    io.err = &err_con;
    io.threads = threads;
    io.split_from = 1;
    io.range_messages = 1;
    args.push_back("/O:" + report);
    Outcome o;
    o.code = RunKwibbler(args, io);
    o.err = err.bytes;
    o.report = kwtest::FileExists(report) ? kwtest::ReadFile(report) : "(none)";
    return o;
  }

  std::string Area() const { return std::string("M").append(dir_ / "area"); }

  // The rows of a JSON section as "value=count" texts.
  static std::vector<std::string> Rows(const Json& doc, const char* kind, const char* count) {
    std::vector<std::string> rows;
    for (const Json& r : doc.at(kind).at("rows")) {
      rows.push_back(r.at("value").get<std::string>() + "=" +
                     (r.contains(count) ? std::to_string(r.at(count).get<int64_t>()) : "-"));
    }
    return rows;
  }

  kwtest::TempDir dir_;
};

// The section of kind in a text report: from its heading to the next empty
// line after the blank one under it.
std::string TextSection(const std::string& report, const std::string& kind) {
  const std::string head = "\r\n " + kind + ": ";
  const std::size_t at = report.find(head);
  if (at == std::string::npos) return "(no section " + kind + ")";
  const std::size_t rows = report.find("\r\n\r\n", at + 2) + 4;
  const std::size_t end = report.find("\r\n\r\n", rows);
  return report.substr(rows, end == std::string::npos ? std::string::npos : end + 2 - rows);
}

TEST_F(KindsRunTest, TextRowsOfEveryKindAreTheCountsWrittenOutByHand) {
  const Outcome o = Run({Area(), "/R:systems,from,to,pairs,subjects,sizes,quotes,summary"});
  ASSERT_EQ(o.code, 0) << o.err;
  struct Case {
    std::string kind;
    std::string rows;
  };
  // Equal counts keep the order the first message of each row was met in;
  // names and subjects compare case-insensitively and show the first
  // spelling; the text keeps the bytes as stored.
  const Case cases[] = {
      {"systems",
       "2:5020/2 - 3, 286 bytes, first 2026-12-02, last 2026-12-03\r\n"
       "2:5020/1 - 2, 228 bytes, first 2026-12-01, last 2026-12-01\r\n"
       "1:104/5 - 2, 179 bytes, first 2026-12-02, last 2026-12-03\r\n"},
      {"from",
       "Ann Walker - 2\r\nBob - 2\r\n\xf0\xc5\xd4\xd2 - 1\r\n - 1\r\nDora - 1\r\n"},
      {"to", "All - 3\r\nBob - 2\r\nann walker - 1\r\n - 1\r\n"},
      {"pairs",
       "Ann Walker -> All - 1\r\nANN WALKER -> Bob - 1\r\nBob -> ann walker - 1\r\n"
       "\xf0\xc5\xd4\xd2 -> All - 1\r\n ->  - 1\r\nBob -> All - 1\r\nDora -> Bob - 1\r\n"},
      {"subjects",
       "Hello - 3\r\nTest - 1\r\n\x8f\xe0\xa8\xa2\xa5\xe2 - 1\r\nCaf\x82 - 1\r\nna\xefve - 1\r\n"},
      {"sizes",
       "Ann Walker - 43, 2 messages\r\nBob - 22, 2 messages\r\nDora - 3, 1 messages\r\n"
       "\xf0\xc5\xd4\xd2 - 1, 1 messages\r\n - 0, 1 messages\r\n"},
      // 3/3, 14/22, 20/43, 0/1; the sender without body bytes has no share.
      {"quotes",
       "Dora - 100%, 3 quoted, 3 bytes, 1 messages\r\n"
       "Bob - 64%, 14 quoted, 22 bytes, 2 messages\r\n"
       "Ann Walker - 47%, 20 quoted, 43 bytes, 2 messages\r\n"
       "\xf0\xc5\xd4\xd2 - 0%, 0 quoted, 1 bytes, 1 messages\r\n"},
      {"summary",
       "bases - 1\r\nmessages - 7\r\nundated messages - 1\r\nsystems - 3\r\nsenders - 5\r\n"
       "days spanned - 3\r\nfirst date - 2026-12-01 00:00:00\r\n"
       "last date - 2026-12-03 07:59:59\r\nmessages per day - 2.00\r\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TextSection(o.report, c.kind), c.rows) << c.kind;
  // Without lines in /R: there is no lines section.
  EXPECT_EQ(o.report.find(" on 2 words"), std::string::npos);
}

TEST_F(KindsRunTest, TimeKindsDrawBarsScaledToTheLargestRowWithin79Columns) {
  const Outcome o = Run({Area(), "/R:days,weekdays,hours"});
  ASSERT_EQ(o.code, 0) << o.err;
  // 2026-12-01 was a Tuesday. The undated message is in no row.
  const std::string bar(79 - 16, '#');
  EXPECT_EQ(TextSection(o.report, "days"), "2026-12-01 - 2 " + bar + "\r\n2026-12-02 - 2 " + bar +
                                               "\r\n2026-12-03 - 2 " + bar + "\r\n");
  const std::string wbar(79 - 9, '#');
  EXPECT_EQ(TextSection(o.report, "weekdays"), "Mon - 0\r\nTue - 2 " + wbar + "\r\nWed - 2 " +
                                                   wbar + "\r\nThu - 2 " + wbar +
                                                   "\r\nFri - 0\r\nSat - 0\r\nSun - 0\r\n");
  const std::string hours = TextSection(o.report, "hours");
  const std::string hbar(79 - 8, '#');
  const std::string half(36, '#');  // 1 of 2, rounded half up: 35.5
  EXPECT_NE(hours.find("00 - 1 " + half + "\r\n01 - 0\r\n"), std::string::npos) << hours;
  EXPECT_NE(hours.find("07 - 2 " + hbar + "\r\n"), std::string::npos) << hours;
  EXPECT_NE(hours.find("12 - 2 " + hbar + "\r\n"), std::string::npos) << hours;
  EXPECT_NE(hours.find("23 - 1 " + half + "\r\n"), std::string::npos) << hours;
  for (std::size_t start = 0, end = 0; start < o.report.size(); start = end + 2) {
    end = o.report.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, 79u) << o.report.substr(start, end - start);
  }
}

TEST_F(KindsRunTest, JsonHoldsTheSameCountsInUtf8FromEachCharset) {
  const Outcome o = Run({Area(), "/R:all", "/F:json", "/N:3"});
  ASSERT_EQ(o.code, 0) << o.err;
  const Json doc = Json::parse(o.report);
  EXPECT_EQ(doc.at("schema"), "kwibbler-report");
  EXPECT_EQ(doc.at("version"), 1);
  EXPECT_EQ(doc.at("complete"), true);
  EXPECT_EQ(doc.at("bases"), Json::array({Area()}));
  EXPECT_TRUE(doc.at("window").is_null());
  EXPECT_EQ(doc.at("kinds").size(), 12u);
  // The lines kind: the default passes, 2 words then 1 word.
  ASSERT_EQ(doc.at("lines").size(), 2u);
  EXPECT_EQ(doc.at("lines")[0].at("words"), 2);
  EXPECT_EQ(doc.at("lines")[0].at("rows"),
            (Json::array({Json{{"value", "@empty"}, {"systems", 2}},
                          Json{{"value", "@TID: A 1"}, {"systems", 1}},
                          Json{{"value", "@TID: B 2"}, {"systems", 1}}})));
  // /N:3 cuts the per-name kinds; total counts the rows before the cut.
  EXPECT_EQ(Rows(doc, "from", "messages"),
            (std::vector<std::string>{"Ann Walker=2", "Bob=2", "\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80=1"}));
  EXPECT_EQ(doc.at("from").at("total"), 5);
  // CP866 by CHARSET, CP437 by default, U+FFFD for a byte that is no UTF-8.
  EXPECT_EQ(Rows(doc, "subjects", "messages"),
            (std::vector<std::string>{"Hello=3", "Test=1",
                                      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82=1"}));
  EXPECT_EQ(doc.at("subjects").at("total"), 5);
  EXPECT_EQ(doc.at("systems").at("rows")[0],
            (Json{{"value", "2:5020/2"}, {"messages", 3}, {"bytes", 286},
                  {"first", "2026-12-02"}, {"last", "2026-12-03"}}));
  EXPECT_EQ(Rows(doc, "days", "messages"),
            (std::vector<std::string>{"2026-12-01=2", "2026-12-02=2", "2026-12-03=2"}));
  EXPECT_EQ(doc.at("hours").at("rows").size(), 24u);  // never cut
  EXPECT_EQ(doc.at("weekdays").at("rows")[1], (Json{{"value", "Tue"}, {"messages", 2}}));
  EXPECT_EQ(doc.at("quotes").at("rows")[0],
            (Json{{"value", "Dora"}, {"percent", 100}, {"quoted", 3}, {"bytes", 3},
                  {"messages", 1}}));
  EXPECT_EQ(doc.at("summary").at("rows")[8], (Json{{"value", "messages per day"}, {"text", "2.00"}}));
  // The rest of the subjects, with /N:0.
  const Json all = Json::parse(Run({Area(), "/R:subjects", "/F:json", "/N:0"}).report);
  EXPECT_EQ(Rows(all, "subjects", "messages"),
            (std::vector<std::string>{"Hello=3", "Test=1",
                                      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82=1",
                                      "Caf\xC3\xA9=1", "na\xEF\xBF\xBDve=1"}));
  // Another default charset for the messages without a charset line.
  const Json latin = Json::parse(Run({Area(), "/R:subjects", "/F:json", "/E:LATIN-1"}).report);
  EXPECT_EQ(latin.at("subjects").at("rows")[3].at("value"), "Caf\xC2\x82");
}

TEST_F(KindsRunTest, ADateWindowAppliesToEveryKindBothEndsInclusive) {
  // The first day from its midnight to 23:59:59: messages 1 and 2.
  const Outcome o = Run({Area(), "/R:from,systems,hours,summary", "/D:2026-12-01..2026-12-01"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(TextSection(o.report, "from"), "Ann Walker - 2\r\n");
  EXPECT_EQ(TextSection(o.report, "systems"),
            "2:5020/1 - 2, 228 bytes, first 2026-12-01, last 2026-12-01\r\n");
  const std::string summary = TextSection(o.report, "summary");
  EXPECT_NE(summary.find("messages - 2\r\nundated messages - 0\r\n"), std::string::npos) << summary;
  // The window's line stays in the header, as in today's report.
  EXPECT_NE(o.report.find("messages written from 2026-12-01 to 2026-12-01\r\n"),
            std::string::npos);
}

TEST_F(KindsRunTest, TheReportIsTheSameAtAnyThreadCountAndOverAList) {
  for (const char* form : {"/F:text", "/F:json", "/F:html"}) {
    const Outcome one = Run({Area(), "/R:all", form}, 1);
    ASSERT_EQ(one.code, 0) << one.err;
    const Outcome eight = Run({Area(), "/R:all", form}, 8);
    EXPECT_EQ(eight.code, 0);
    EXPECT_EQ(eight.report, one.report) << form;
  }
  // The messages split over two areas read as a list: the same rows as one
  // area, whichever thread count.
  MakeArea("a", std::vector<Msg>(kMessages.begin(), kMessages.begin() + 3));
  MakeArea("b", std::vector<Msg>(kMessages.begin() + 3, kMessages.end()));
  ASSERT_TRUE(kwtest::WriteFile(dir_ / "list", "M" + dir_ / "a" + "\nM" + dir_ / "b" + "\n"));
  const std::string list = "L" + dir_ / "list";
  const Outcome whole = Run({Area(), "/R:all", "/F:json"});
  const Outcome listed1 = Run({list, "/R:all", "/F:json"}, 1);
  const Outcome listed8 = Run({list, "/R:all", "/F:json"}, 8);
  ASSERT_EQ(listed1.code, 0) << listed1.err;
  EXPECT_EQ(listed8.report, listed1.report);
  Json a = Json::parse(whole.report), b = Json::parse(listed1.report);
  EXPECT_EQ(b.at("bases"), Json::array({"M" + dir_ / "a", "M" + dir_ / "b"}));
  EXPECT_EQ(b.at("summary").at("rows")[0], (Json{{"value", "bases"}, {"count", 2}}));
  for (const char* kind : {"systems", "from", "to", "pairs", "subjects", "sizes", "quotes", "days",
                           "weekdays", "hours"})
    EXPECT_EQ(b.at(kind), a.at(kind)) << kind;
}

TEST_F(KindsRunTest, ChangesSinceAnEarlierJsonReportInAllThreeForms) {
  // The old report: messages 1 to 4.
  MakeArea("old", std::vector<Msg>(kMessages.begin(), kMessages.begin() + 4));
  const Outcome old = Run({"M" + dir_ / "old", "/R:lines,from,subjects", "/F:json", "/T:0"});
  ASSERT_EQ(old.code, 0) << old.err;
  ASSERT_TRUE(kwtest::WriteFile(dir_ / "old.json", old.report));
  // Now: message 1 is gone, 5 to 7 came.
  fs::remove(dir_ / "area/1.MSG");
  const std::vector<std::string> args = {Area(), "/R:lines,from,subjects", "/T:0",
                                         "/C:" + dir_ / "old.json"};
  const Outcome text = Run(args);
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.report.find("changes since " + dir_ / "old.json" + "\r\n"), std::string::npos);
  // Old from: Ann Walker 2, Bob 1, Petr 1; now Bob 2, Ann 1, Petr 1, "" 1, Dora 1.
  EXPECT_EQ(TextSection(text.report, "from"),
            "Bob - 2 (+1)\r\nANN WALKER - 1 (-1)\r\n\xf0\xc5\xd4\xd2 - 1 (0)\r\n - 1 (new)\r\n"
            "Dora - 1 (new)\r\n");
  // The lines kind: @TID: B 2 and @TID: A 1 stay, and the old "@empty" row
  // stays too (messages 4 to 7 have no TID line).
  EXPECT_NE(text.report.find("@TID: A 1 - 1 (0)\r\n"), std::string::npos) << text.report;
  EXPECT_NE(text.report.find("@empty - 2 (+1)\r\n"), std::string::npos) << text.report;
  // A subject that is gone is listed after its section with its old count.
  MakeArea("new", {kMessages[3]});
  const Outcome gone = Run({"M" + dir_ / "new", "/R:lines,subjects", "/T:0",
                            "/C:" + dir_ / "old.json"});
  EXPECT_NE(gone.report.find("Test - 1 (0)\r\n\r\n gone since the last report\r\n\r\nHello - 3\r\n"),
            std::string::npos)
      << gone.report;
  EXPECT_NE(gone.report.find(" gone since the last report\r\n\r\n@TID: A 1 - 1\r\n@TID: B 2 - 1\r\n"),
            std::string::npos)
      << gone.report;

  std::vector<std::string> json_args = args;
  json_args.push_back("/F:json");
  const Json doc = Json::parse(Run(json_args).report);
  EXPECT_EQ(doc.at("compared_with"), dir_ / "old.json");
  EXPECT_EQ(doc.at("from").at("rows")[0].at("change"), 1);
  EXPECT_EQ(doc.at("from").at("rows")[3].at("change"), "new");
  EXPECT_EQ(doc.at("from").at("gone"), Json::array());
  const Json gone_json = Json::parse(Run({"M" + dir_ / "new", "/R:subjects", "/F:json",
                                          "/C:" + dir_ / "old.json"}).report);
  EXPECT_EQ(gone_json.at("subjects").at("gone"),
            (Json::array({Json{{"value", "Hello"}, {"messages", 3}}})));

  std::vector<std::string> html_args = args;
  html_args.push_back("/F:html");
  const std::string html = Run(html_args).report;
  EXPECT_NE(html.find("<td class=\"n up\">+1</td>"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"n new\">new</td>"), std::string::npos);
  // An old report that is none: no report, exit 2.
  ASSERT_TRUE(kwtest::WriteFile(dir_ / "bad.json", "{\"schema\": 1}"));
  const Outcome bad = Run({Area(), "/R:from", "/C:" + dir_ / "bad.json"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.report, "(none)");
  EXPECT_NE(bad.err.find("bad.json - not a JSON report of kwibbler; no report written"),
            std::string::npos)
      << bad.err;
  const Outcome missing = Run({Area(), "/R:from", "/C:" + dir_ / "nothing.json"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.err.find("nothing.json - File not found (2)"), std::string::npos) << missing.err;
}

TEST_F(KindsRunTest, MalformedKindOptionsAreUsageErrorsWithoutReport) {
  const std::pair<std::string, std::string> cases[] = {
      {"/R:from,nope", "/R:from,nope - no report kind nope"},
      {"/F:pdf", "/F:pdf - no report form pdf"},
      {"/N:many", "/N:many - the row limit is a number of rows"},
      {"/E:NO-SUCH", "/E:NO-SUCH - no charset NO-SUCH known to iconv"},
  };
  for (const auto& [arg, line] : cases) {
    const Outcome o = Run({Area(), arg});
    EXPECT_EQ(o.code, 3) << arg;
    EXPECT_EQ(o.report, "(none)") << arg;
    EXPECT_EQ(o.err.substr(0, line.size()), line) << o.err;
  }
}

TEST_F(KindsRunTest, WithoutKindOptionsTheReportIsTodaysAndLinesAloneIsTheSame) {
  const Outcome plain = Run({Area()});
  ASSERT_EQ(plain.code, 0);
  EXPECT_EQ(plain.report.substr(plain.report.find("\r\n on 2 words")),
            "\r\n on 2 words\r\n\r\n@empty - 2\r\n@TID: A 1 - 1\r\n@TID: B 2 - 1\r\n"
            "\r\n on 1 words\r\n\r\n@empty - 2\r\n@TID: A - 1\r\n@TID: B - 1\r\n");
  EXPECT_EQ(Run({Area(), "/R:lines", "/F:text"}).report, plain.report);
  EXPECT_EQ(Run({Area(), "/r:LINES"}, 8).report, plain.report);
}

TEST_F(KindsRunTest, HtmlIsOnePageWithATableAndAChartPerSection) {
  const Outcome o = Run({Area(), "/R:all", "/F:html"});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string& h = o.report;
  EXPECT_EQ(h.substr(0, 15), "<!DOCTYPE html>");
  EXPECT_NE(h.find("<meta name=\"viewport\""), std::string::npos);
  EXPECT_NE(h.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_EQ(h.find("<script"), std::string::npos);
  EXPECT_EQ(h.find("http"), std::string::npos);  // nothing fetched
  EXPECT_EQ(h.find("src="), std::string::npos);
  EXPECT_NE(h.find("</body></html>\n"), std::string::npos);
  // 2 lines sections and 11 kinds, each with a table; all but the summary
  // with a chart.
  std::size_t tables = 0, charts = 0;
  for (std::size_t p = h.find("<table>"); p != std::string::npos; p = h.find("<table>", p + 1))
    ++tables;
  for (std::size_t p = h.find("<svg"); p != std::string::npos; p = h.find("<svg", p + 1))
    ++charts;
  EXPECT_EQ(tables, 13u);
  EXPECT_EQ(charts, 12u);
  // Escaped, converted: the subject "Caf\x82" in CP437.
  EXPECT_NE(h.find("<td class=\"v\">Caf\xC3\xA9</td>"), std::string::npos);
  EXPECT_NE(h.find("Ann Walker -&gt; All"), std::string::npos);
}

}  // namespace
}  // namespace kw

namespace kw {
namespace {

// The text as the page's serialised DOM holds it.
std::string DomText(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Chromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (fs::exists(path)) return path;
  }
  return "";
}

// The HTML page opened in a real browser, headless: it renders (a
// screenshot at a phone's width and one at a desktop's, kept under the
// build directory for a person to look at), and every value and count of
// the JSON report of the same run is in the page, in its row.
TEST_F(KindsRunTest, TheHtmlPageRendersInChromiumWithEveryValueOfTheJson) {
  const std::string chromium = Chromium();
  if (chromium.empty()) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "chromium is needed under CI";
    GTEST_SKIP() << "chromium is not installed (apt-get install chromium); the page is not "
                    "rendered";
  }
  // Kept beside the test program, in the build directory.
  const fs::path keep = fs::read_symlink("/proc/self/exe").parent_path() / "kinds_html";
  fs::create_directories(keep);
  const Outcome html = Run({Area(), "/R:all", "/F:html"});
  const Outcome json = Run({Area(), "/R:all", "/F:json"});
  ASSERT_EQ(html.code, 0) << html.err;
  const std::string page = (keep / "report.html").string();
  ASSERT_TRUE(kwtest::WriteFile(page, html.report));
  const auto run = [&](const std::string& flags, const std::string& out) {
    const std::string cmd = "timeout 120 " + chromium +
                            " --headless --no-sandbox --disable-gpu --hide-scrollbars "
                            "--user-data-dir=" + (keep / "profile").string() + " " + flags +
                            " file://" + page + " >" + out + " 2>" + (keep / "chromium.log").string();
    return std::system(cmd.c_str());
  };
  const std::string phone = (keep / "report-phone.png").string();
  const std::string desktop = (keep / "report-desktop.png").string();
  fs::remove(phone);
  fs::remove(desktop);
  ASSERT_EQ(run("--screenshot=" + phone + " --window-size=412,2400", "/dev/null"), 0)
      << kwtest::ReadFile((keep / "chromium.log").string());
  ASSERT_EQ(run("--screenshot=" + desktop + " --window-size=1280,2400", "/dev/null"), 0);
  const std::string dom_path = (keep / "dom.html").string();
  ASSERT_EQ(run("--dump-dom", dom_path), 0);
  ASSERT_TRUE(fs::exists(phone) && fs::file_size(phone) > 10000) << phone;
  ASSERT_TRUE(fs::exists(desktop) && fs::file_size(desktop) > 10000) << desktop;
  const std::string dom = kwtest::ReadFile(dom_path);
  ASSERT_NE(dom.find("</table>"), std::string::npos) << dom.substr(0, 500);
  std::cout << "screenshots: " << phone << " " << desktop << "\n";

  // Each row's value cell, then its count cells, in order.
  const auto check_rows = [&](const Json& rows, const std::string& where) {
    for (const Json& row : rows) {
      const std::string value = DomText(row.at("value").get<std::string>());
      std::size_t at = dom.find(">" + value + "</td>");
      ASSERT_NE(at, std::string::npos) << where << ": " << value;
      for (const auto& [key, v] : row.items()) {
        if (key == "value") continue;
        std::string cell(">");
        cell += v.is_string() ? DomText(v.get<std::string>()) : v.dump();
        cell += "</td>";
        const std::size_t next = dom.find(cell, at);
        ASSERT_NE(next, std::string::npos) << where << ": " << value << " " << key;
        at = next;
      }
    }
  };
  const Json doc = Json::parse(json.report);
  for (const Json& section : doc.at("lines"))
    check_rows(section.at("rows"), "lines");
  std::size_t kinds = 0;
  for (const auto& [kind, section] : doc.items()) {
    if (!section.is_object() || !section.contains("rows")) continue;
    ++kinds;
    check_rows(section.at("rows"), kind);
    EXPECT_NE(dom.find("<h2>" + kind + " "), std::string::npos) << kind;
  }
  EXPECT_EQ(kinds, 11u);
}

}  // namespace
}  // namespace kw

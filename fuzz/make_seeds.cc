// Writes the seed corpora of the fuzz harnesses: bases made by the library's
// own writing operations, the same bases damaged in the shapes real bases
// come in (cut files, empty or wild index records, spoiled frames, wild
// counts and offsets), the JAM fixture bases, and hand-made texts for the
// control-line and parser harnesses.
//
//   fuzz_make_seeds <corpus directory> <JAM fixture directory>
//
// Seeds are named after what they show, so a rerun overwrites them in place.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "msgbase/le.h"
#include "opener/opener.h"

namespace fs = std::filesystem;

namespace {

// Builds three small message bases in a temporary directory, reads their files into memory as byte
// strings, and writes one seed file for each intact or damaged packing of those strings. The
// damage tables edit a copy of the strings by byte offset, so the files on disk are never spoiled
// and each seed shows one kind of damage. The JAM, Squish and *.MSG steps also hand their intact
// bytes back to main, and the statistics seeds are packed from them, so those three must run
// first. The control-line, parser and areas seeds are plain texts that need no base. This string
// holds the output root, which main must set before the first seed is written.
std::string g_corpus;

// A file that can't be opened yields an empty string, the form in which the packers below carry an
// absent file. Binary mode keeps the bytes as they are on disk.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each harness has its own subdirectory, made on first use. Truncation matters on a rerun: a
// shorter seed must not keep the tail of a longer one of the same name.
void Emit(const std::string& harness, const std::string& name, const std::string& bytes) {
  fs::create_directories(g_corpus + "/" + harness);
  std::ofstream out(g_corpus + "/" + harness + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Stores the value low byte first, whatever the host's byte order: 0x7FFFFFF0 becomes F0 FF FF 7F.
// A write that would pass the end is dropped, so a field patch never makes a file longer.
void Put32(std::string& s, std::size_t at, uint32_t v) {
  if (at + 4 > s.size()) return;
  for (int i = 0; i < 4; ++i)
    s[at + i] = static_cast<char>(v >> (8 * i));
}

// Gives 0 when fewer than four bytes remain at the offset. The callers use results as offsets, so
// for an empty base their later patches count from 0.
uint32_t Get32(const std::string& s, std::size_t at) {
  if (at + 4 > s.size()) return 0;
  uint32_t v = 0;
  // The step through uint8_t is needed where char is signed: a byte of 0xF0 would otherwise widen
  // to 0xFFFFFFF0 and set the bits of the higher bytes.
  for (int i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  return v;
}

// Fills a new base through the library: three messages with MSGID and TID
// lines, one of them replying, and two last-read pointers.
bool FillBase(const std::string& id) {
  std::unique_ptr<kw::MessageBase> b;
  if (!kw::NewBaseById(id, b)) return false;
  std::string path;
  kw::BaseKind kind;
  // The identifier is a kind letter followed by the path, as in "J" plus the path for JAM.
  // CreateBase takes the path alone, so the letter has to come off first.
  kw::SplitBaseId(id, kind, path);
  if (!b->CreateBase(path)) return false;
  (void)kw::CloseBaseById(b);
  // The messages go in through an ordinary open of the finished empty base, not through the object
  // that created it.
  if (!kw::OpenBaseById(id, b)) return false;
  // The first and third messages share a program name, so a count by TID has one value seen twice
  // and one seen once.
  const char* const tids[] = {"GoldED+ 1.1.5", "hpt 1.9.0", "GoldED+ 1.1.5"};
  for (int i = 0; i < 3; ++i) {
    if (!b->CreateMsg()) return false;
    b->SetFrom("Sysop " + std::to_string(i));
    b->SetTo(i == 1 ? "All" : "Someone");
    b->SetSubj("Subject " + std::to_string(i));
    // The origins come out as 2:5020/100, 2:5020/101.1 and 2:5020/102.2, so addresses without and
    // with a point both occur.
    b->SetOrigAddr(kw::FtnAddress{2, 5020, static_cast<int16_t>(100 + i), static_cast<int16_t>(i)},
                   true);
    b->SetDestAddr(kw::FtnAddress{1, 2, 3, 0});
    b->SetAttr(i == 0 ? kw::AttrPrivate : kw::AttrLocal, true);
    b->AddKludge(std::string("\x01TID: ") + tids[i]);
    // The address is that of the first message, but the serial is a fixed text, not one read back
    // from that message.
    if (i == 2) b->AddKludge("\x01REPLY: 2:5020/100 12345678");
    b->WriteLine("Hello, line one of message " + std::to_string(i));
    b->WriteLine("");
    b->WriteLine("SEEN-BY: 5020/1 2 3");
    if (!b->WriteMsg()) return false;
    (void)b->CloseMsg();
  }
  // User 0 has read up to message 2 and user 3 up to message 3. Users 1 and 2 get no pointer,
  // which leaves a gap between the two entries.
  b->SetLastRead(0, 2);
  b->SetLastRead(3, 3);
  // Closing comes before the callers read the files from disk, and its result decides whether the
  // base counts as made.
  return kw::CloseBaseById(b);
}

// Four JAM files of a base (absent files as empty strings).
struct Jam {
  std::string jhr, jdx, jdt, jlr;
  // The harness tells the files apart by position only, so an empty file still takes its place:
  // four empty files pack to the option byte and three separators. The order here must match the
  // order in which the harness reads them.
  std::string Pack(uint8_t options) const {
    return std::string(1, static_cast<char>(options)) + kwfuzz::JoinSegments({jhr, jdx, jdt, jlr});
  }
};

struct Squish {
  std::string sqd, sqi, sql;
  std::string Pack(uint8_t options) const {
    return std::string(1, static_cast<char>(options)) + kwfuzz::JoinSegments({sqd, sqi, sql});
  }
};

struct MsgArea {
  // Pairs of file name and contents. The names are kept because a message's number is in its file
  // name, and the number of files varies.
  std::vector<std::pair<std::string, std::string>> files;
  // Each segment is the name, a NUL and the contents. The NUL is built as a one-character string
  // because appending the literal "\0" would add nothing.
  std::string Pack(uint8_t options) const {
    std::vector<std::string> parts;
    for (const auto& [name, bytes] : files)
      parts.push_back(name + std::string(1, '\0') + bytes);
    return std::string(1, static_cast<char>(options)) + kwfuzz::JoinSegments(parts);
  }
};

// Turns one packing into two seeds that differ only in the option byte: 0 for a read-only walk,
// and 1 | 2 = 3 for a read-write open with the round of writes. The pack function is called before
// this returns and is not kept, so callers may capture locals by reference.
void EmitBoth(const std::string& harness, const std::string& name,
              const std::function<std::string(uint8_t)>& pack) {
  Emit(harness, name + "-ro", pack(0));
  Emit(harness, name + "-rw", pack(kwfuzz::kOptReadWrite | kwfuzz::kOptWrites));
}

// Leaves the undamaged files in made for the statistics seeds. A base that could not be built is
// reported but does not stop the run; whatever files are there are packed.
void JamSeeds(const std::string& work, const std::string& fixtures, Jam& made) {
  const std::string base = work + "/jam";
  if (!FillBase("J" + base)) std::fprintf(stderr, "JAM base not made\n");
  made =
      Jam{Slurp(base + ".jhr"), Slurp(base + ".jdx"), Slurp(base + ".jdt"), Slurp(base + ".jlr")};
  auto emit = [](const std::string& name, const Jam& j) {
    EmitBoth("jam", name, [&j](uint8_t o) { return j.Pack(o); });
  };
  emit("written", made);
  for (const char* f : {"elebbs", "general", "ra"}) {
    const std::string p = fixtures + "/" + f;
    emit(std::string("fixture-") + f,
         Jam{Slurp(p + ".jhr"), Slurp(p + ".jdx"), Slurp(p + ".jdt"), Slurp(p + ".jlr")});
  }
  const uint32_t first = Get32(made.jdx, 4);  // header offset of message 1
  // The name becomes part of the seed's file name, so it must be unique within its table and valid
  // as a file name.
  struct Damage {
    const char* name;
    std::function<void(Jam&)> apply;
  };
  // Index records are 8 bytes with the header offset at 4, so 12 is the offset of message 2. A
  // message header has 76 fixed bytes before its subfields, and a subfield's length lies 4 bytes
  // in, hence first + 76 + 4. Numbers count up from the base number: with three messages
  // 0x7FFFFFFD ends exactly at 0x7FFFFFFF, 0x7FFFFFFF passes it at the second message, and
  // 0xFFFFFFFE, read as signed, runs -2, -1, 0. The header cut at first + 40 ends inside the fixed
  // part.
  const std::vector<Damage> damages = {
      {"empty-index-record", [](Jam& j) { Put32(j.jdx, 12, 0xFFFFFFFF); }},
      {"msgcount-high", [](Jam& j) { Put32(j.jhr, 12, 1000); }},
      {"msgcount-zero", [](Jam& j) { Put32(j.jhr, 12, 0); }},
      {"basenum-max", [](Jam& j) { Put32(j.jhr, 20, 0x7FFFFFFF); }},
      {"basenum-sign", [](Jam& j) { Put32(j.jhr, 20, 0x80000000); }},
      {"basenum-zero", [](Jam& j) { Put32(j.jhr, 20, 0); }},
      {"basenum-near-max", [](Jam& j) { Put32(j.jhr, 20, 0x7FFFFFFD); }},
      {"basenum-minus-two", [](Jam& j) { Put32(j.jhr, 20, 0xFFFFFFFE); }},
      {"header-offset-wild", [](Jam& j) { Put32(j.jdx, 4, 0x7FFFFFF0); }},
      {"header-offset-near-end",
       [](Jam& j) { Put32(j.jdx, 4, static_cast<uint32_t>(j.jhr.size() - 10)); }},
      {"subfieldlen-huge", [first](Jam& j) { Put32(j.jhr, first + 8, 0xFFFFFFFF); }},
      {"subfield-datalen-huge", [first](Jam& j) { Put32(j.jhr, first + 76 + 4, 0xFFFFFFF0); }},
      {"textoffset-wild", [first](Jam& j) { Put32(j.jhr, first + 60, 0xFFFFFF00); }},
      {"textlength-huge", [first](Jam& j) { Put32(j.jhr, first + 64, 0x7FFFFFFF); }},
      {"deleted-bit", [first](Jam& j) { Put32(j.jhr, first + 52, 0x80000000); }},
      {"header-signature", [first](Jam& j) { Put32(j.jhr, first, 0); }},
      {"base-signature", [](Jam& j) { Put32(j.jhr, 0, 0x12345678); }},
      {"index-partial-record", [](Jam& j) { j.jdx.append("\x01\x02\x03"); }},
      {"lastread-partial-record", [](Jam& j) { j.jlr.resize(j.jlr.size() / 2 + 3); }},
      {"header-cut", [first](Jam& j) { j.jhr.resize(first + 40); }},
      {"base-header-cut", [](Jam& j) { j.jhr.resize(500); }},
      {"text-cut", [](Jam& j) { j.jdt.resize(j.jdt.size() / 2); }},
      {"no-lastread", [](Jam& j) { j.jlr.clear(); }},
      {"all-0xff",
       [](Jam& j) {
         // The lengths stay as they were, so record counts taken from file sizes remain plausible
         // while the fields read as all ones.
         for (std::string* s : {&j.jhr, &j.jdx, &j.jdt, &j.jlr})
           s->assign(s->size(), '\xFF');
       }},
      {"all-0x80",
       [](Jam& j) {
         // Four such bytes make 0x80808080, a large value when unsigned and a negative one when
         // signed, but not the -1 of the set before.
         for (std::string* s : {&j.jhr, &j.jdx, &j.jdt, &j.jlr})
           s->assign(s->size(), '\x80');
       }},
  };
  for (const auto& d : damages) {
    // Every damage starts from a fresh copy; otherwise they would pile up and a seed would no
    // longer show what its name says.
    Jam j = made;
    d.apply(j);
    emit(std::string("damaged-") + d.name, j);
  }
  // The option byte for a read-write open with writes, and no file contents after it.
  Emit("jam", "missing-files", std::string(1, '\x03'));
  // A JAM base header is 1024 bytes, so this is a base whose header keeps its counts while index,
  // text and last-read files have nothing in them.
  Emit("jam", "only-header-rw", std::string(1, '\x03') + made.jhr.substr(0, 1024));
}

void SquishSeeds(const std::string& work, Squish& made) {
  const std::string base = work + "/sq";
  if (!FillBase("S" + base)) std::fprintf(stderr, "Squish base not made\n");
  made = Squish{Slurp(base + ".sqd"), Slurp(base + ".sqi"), Slurp(base + ".sql")};
  auto emit = [](const std::string& name, const Squish& q) {
    EmitBoth("squish", name, [&q](uint8_t o) { return q.Pack(o); });
  };
  emit("written", made);
  // Offsets of the first and last message frames, taken from the base header. The damages below
  // aim at fields inside those frames through them.
  const uint32_t first = Get32(made.sqd, 104);
  const uint32_t last = Get32(made.sqd, 108);
  struct Damage {
    const char* name;
    std::function<void(Squish&)> apply;
  };
  // Frame fields are addressed from the frame's start: next at 4, previous at 8, lengths at 12, 16
  // and 20, type at 24. A link to the frame itself gives a chain without an end. Index records are
  // 12 bytes, offset then number, so 12 is the second record's offset and 28 the third's number.
  // Setting byte 0 to 7 changes only the low byte of the header size: 256 becomes 263. The cut at
  // first + 100 leaves the 28-byte frame header whole and ends inside the message header.
  const std::vector<Damage> damages = {
      {"frame-id", [first](Squish& q) { Put32(q.sqd, first, 0xDEADBEEF); }},
      {"next-frame-self", [first](Squish& q) { Put32(q.sqd, first + 4, first); }},
      {"prev-frame-loop", [last](Squish& q) { Put32(q.sqd, last + 8, last); }},
      {"frame-length-huge", [first](Squish& q) { Put32(q.sqd, first + 12, 0xFFFFFF00); }},
      {"msg-length-huge", [first](Squish& q) { Put32(q.sqd, first + 16, 0x7FFFFFFF); }},
      {"control-length-huge", [first](Squish& q) { Put32(q.sqd, first + 20, 0xFFFFFFFF); }},
      {"control-length-longer-than-msg", [first](Squish& q) { Put32(q.sqd, first + 20, 300); }},
      {"free-frame-type", [first](Squish& q) { q.sqd[first + 24] = 1; }},
      {"first-frame-wild", [](Squish& q) { Put32(q.sqd, 104, 0x7FFFFFFF); }},
      {"free-chain-into-messages",
       [first, last](Squish& q) {
         // The free chain now starts and ends at frames that hold messages, so a write that takes
         // space from the chain meets live data.
         Put32(q.sqd, 112, first);
         Put32(q.sqd, 116, last);
       }},
      {"end-of-data-small", [](Squish& q) { Put32(q.sqd, 120, 10); }},
      {"header-size-wrong", [](Squish& q) { q.sqd[0] = 7; }},
      {"message-count-high", [](Squish& q) { Put32(q.sqd, 4, 100000); }},
      {"index-offset-wild", [](Squish& q) { Put32(q.sqi, 0, 0xFFFFFFF0); }},
      {"index-offset-zero", [](Squish& q) { Put32(q.sqi, 12, 0); }},
      {"index-numbers-unordered",
       [](Squish& q) {
         // The first two records now carry 9 and then 2, which breaks the ascending order a search
         // by number relies on.
         Put32(q.sqi, 4, 9);
         Put32(q.sqi, 16, 2);
       }},
      {"index-number-max", [](Squish& q) { Put32(q.sqi, 28, 0xFFFFFFFF); }},
      {"index-partial-record", [](Squish& q) { q.sqi.append("\x01\x02\x03\x04\x05"); }},
      {"index-empty", [](Squish& q) { q.sqi.clear(); }},
      {"data-cut-in-frame", [first](Squish& q) { q.sqd.resize(first + 100); }},
      {"data-cut-in-header", [](Squish& q) { q.sqd.resize(100); }},
      {"lastread-partial", [](Squish& q) { q.sql.resize(3); }},
      {"all-0xff",
       [](Squish& q) {
         for (std::string* s : {&q.sqd, &q.sqi, &q.sql})
           s->assign(s->size(), '\xFF');
       }},
      {"all-0x80",
       [](Squish& q) {
         for (std::string* s : {&q.sqd, &q.sqi, &q.sql})
           s->assign(s->size(), '\x80');
       }},
  };
  for (const auto& d : damages) {
    Squish q = made;
    d.apply(q);
    emit(std::string("damaged-") + d.name, q);
  }
  Emit("squish", "missing-files", std::string(1, '\x03'));
}

void MsgDirSeeds(const std::string& work, MsgArea& made) {
  const std::string area = work + "/area";
  // The area is a directory, and it is made here before the library is asked to create a base in
  // it.
  fs::create_directories(area);
  if (!FillBase("M" + area)) std::fprintf(stderr, "*.MSG area not made\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(area))
    names.push_back(e.path().filename());
  // Directory order is not defined. Sorting keeps the seeds the same from run to run and puts
  // names starting with a digit ahead of "lastread", so the first entry is a message.
  std::sort(names.begin(), names.end());
  for (const auto& n : names)
    made.files.emplace_back(n, Slurp(area + "/" + n));
  auto emit = [](const std::string& name, const MsgArea& a) {
    EmitBoth("msgdir", name, [&a](uint8_t o) { return a.Pack(o); });
  };
  emit("written", made);
  // The bytes of one good message, reused under other names. The lambdas capture it by value; it
  // is empty when the area has no files.
  const std::string one = made.files.empty() ? std::string() : made.files[0].second;
  struct Damage {
    const char* name;
    std::function<void(MsgArea&)> apply;
  };
  // A *.MSG header is 190 bytes, so the cuts at 190 and 191 give a message with no text and one
  // with a single byte of it, and 100 bytes is less than a header. The run of 190 letters leaves
  // no NUL to end the name fields. Most entries are added under numbers above the three written
  // messages, which stay intact beside them.
  const std::vector<Damage> damages = {
      {"short-file", [](MsgArea& a) { a.files.emplace_back("4.MSG", std::string(100, 'x')); }},
      {"empty-file", [](MsgArea& a) { a.files.emplace_back("5.MSG", ""); }},
      {"header-only", [one](MsgArea& a) { a.files.emplace_back("6.MSG", one.substr(0, 190)); }},
      {"header-plus-one", [one](MsgArea& a) { a.files.emplace_back("7.MSG", one.substr(0, 191)); }},
      {"all-0xff",
       [one](MsgArea& a) { a.files.emplace_back("8.MSG", std::string(one.size(), '\xFF')); }},
      {"all-0x80",
       [one](MsgArea& a) { a.files.emplace_back("9.MSG", std::string(one.size(), '\x80')); }},
      {"no-nul-in-names",
       [one](MsgArea& a) { a.files.emplace_back("10.MSG", std::string(190, 'A') + "text\r"); }},
      {"odd-names",
       [one](MsgArea& a) {
         // The same good message under names that test the name parser: leading zeros, letter
         // case, no number, a minus sign, a number too large for 32 bits, and an extra extension.
         for (const char* n : {"0012.MSG", "1.msg", "abc.MSG", "-3.MSG", "61439.MSG", "61440.MSG",
                               "99999999999.MSG", "2.MSG.bak", "4.Msg"})
           a.files.emplace_back(n, one);
       }},
      {"lastread-odd", [](MsgArea& a) { a.files.emplace_back("lastread", "\x05"); }},
      {"lastread-long",
       [](MsgArea& a) { a.files.emplace_back("lastread", std::string(64, '\xFF')); }},
      {"number-beyond-map",
       [one](MsgArea& a) {
         a.files.emplace_back("$7FFFFFFF.MSG", one);
         a.files.emplace_back("70000.MSG", one);
       }},
      {"high-number-only",
       [one](MsgArea& a) {
         // Clearing first leaves a single message with a high number and nothing below it, and
         // takes the last-read file away too.
         a.files.clear();
         a.files.emplace_back("61439.MSG", one);
       }},
  };
  for (const auto& d : damages) {
    MsgArea a = made;
    d.apply(a);
    emit(std::string("damaged-") + d.name, a);
  }
  Emit("msgdir", "empty-area", std::string(1, '\x03'));
}

void StatsSeeds(const Jam& jam, const Squish& sq, const MsgArea& area) {
  // Segments are found by position: options, control-line name, four JAM files, three Squish
  // files, then the messages. These carry no names, so the last-read file has to be left out or it
  // would pass for a message.
  auto pack = [&](const std::string& opts, const std::string& kludge) {
    std::vector<std::string> parts = {opts,    kludge, jam.jhr, jam.jdx, jam.jdt,
                                      jam.jlr, sq.sqd, sq.sqi,  sq.sql};
    for (const auto& [name, bytes] : area.files) {
      if (name != "lastread") parts.push_back(bytes);
    }
    return kwfuzz::JoinSegments(parts);
  };
  // The explicit length keeps the NUL option byte; built from the bare literal, the string would
  // be empty.
  Emit("stats", "list-default", pack(std::string("\0", 1) + "21", "TID"));
  // The literal is split because a hex escape takes every hex digit that follows it; unsplit, the
  // digits would become part of the escape.
  Emit("stats", "list-terminal",
       pack("\x01"
            "0123456789",
            "MSGID"));
  // Here too the split matters: "\x023" would be the single byte 0x23, not the byte 2 followed by
  // the digit 3.
  Emit("stats", "single-jam",
       pack("\x02"
            "3",
            "PID"));
  Emit("stats", "single-squish",
       pack("\x06"
            "1",
            "TID"));
  Emit("stats", "empty-kludge", pack(std::string("\0", 1) + "9", ""));
  Jam bad = jam;
  Put32(bad.jdx, 4, 0x7FFFFFF0);
  Squish bad_sq = sq;
  // Links the first Squish frame to itself, while the JAM copy above gets a header offset far
  // beyond its file.
  Put32(bad_sq.sqd, Get32(sq.sqd, 104) + 4, Get32(sq.sqd, 104));
  // Same segment order as pack, written out because the messages differ: one of 100 bytes, shorter
  // than a header, and one of 400 bytes with every bit set.
  std::vector<std::string> parts = {std::string("\0", 1) + "21",
                                    "TID",
                                    bad.jhr,
                                    bad.jdx,
                                    bad.jdt,
                                    bad.jlr,
                                    bad_sq.sqd,
                                    bad_sq.sqi,
                                    bad_sq.sql,
                                    std::string(100, 'x'),
                                    std::string(400, '\xFF')};
  Emit("stats", "damaged-bases", kwfuzz::JoinSegments(parts));
  Emit("stats", "no-bases", std::string("\0", 1) + "21");
  Emit("stats", "missing-base-last",
       pack("\x08"
            "21",
            "TID"));
}

void ControlLineSeeds() {
  const std::string text =
      "\x01MSGID: 2:5020/100.1 12345678\r\x01INTL 1:2/3 2:5020/100\r\x01"
      "FMPT 1\r\x01TOPT 4\r"
      "\x01TID: GoldED+ 1.1.5\rHello\r\rSEEN-BY: 5020/1\r";
  std::string program;
  for (int op = 0; op < 22; ++op) {
    program.push_back(static_cast<char>(op));
    // Nine bytes follow each operation byte, so the 22 operations make a program of 220 bytes. The
    // length must be given, since the bytes include NULs and an append without it would stop after
    // the first.
    program.append("\x10\x00\x02\x00\x14\x00\x05\x00\x01", 9);
  }
  // Five parts in a fixed order: the program, the message text, a control-line name, a whole
  // control line and an origin text. There is no option byte in front, unlike the base seeds.
  auto emit = [](const std::string& name, const std::vector<std::string>& parts) {
    Emit("control_lines", name, kwfuzz::JoinSegments(parts));
  };
  emit("every-op", {program, text, "\x01TID:", "\x01TID: kwibbler 1.1", " * Origin: fuzz"});
  emit("msgid-ops", {std::string("\x00\x08\x02\x04\x06\x08\x0c\x0d", 8), text,
                     "\x01MSGID:", "\x01MSGID: 1:2/3.4 abcdef01", "origin"});
  emit("no-kludges", {std::string("\x08\x0e\x12\x02\x08", 5), "just a body\rline two",
                      "\x01PID:", "\x01PID: x", ""});
  // Neither the text's last line nor the searched name has a counterpart: the text ends without a
  // carriage return and holds no line that starts with the name.
  emit("unended-last-line", {std::string("\x06\x0e\x11\x0e", 4), "\x01MSGID: 2:1/1 1\rbody no cr",
                             "\x01X", "\x01X: y", ""});
  // The name of 300 letters is a prefix of the 600-letter line, so the search has a match longer
  // than itself. The 9000-byte body has no line end at all.
  emit("long-lines",
       {std::string("\x00\x01\x02\x0e\x0f\x0c", 6),
        "\x01" + std::string(600, 'K') + "\r" + std::string(9000, 'b'),
        "\x01" + std::string(300, 'K'), "\x01" + std::string(400, 'L'), std::string(300, 'o')});
  // Address parts that do not fit 16 bits (99999 is above 32767), are negative, are not digits, or
  // are missing altogether.
  emit("bad-addresses", {std::string("\x08\x0c\x08", 3),
                         "\x01MSGID: 99999:-1/abc.7 x\r\x01INTL :/ 2:\r\x01"
                         "FMPT 99999999\r"
                         "\x01TOPT -5\r",
                         "\x01INTL", "\x01MSGID: 2:5020/1@fidonet.org 1", ""});
  emit("empty", {"\x08\x0e\x13", "", "", "", ""});
}

void ParserSeeds() {
  // The numbers sit on both sides of the signed limits: -32768 fits 16 bits and 32768 does not,
  // -2147483648 fits 32 bits and 2147483648 does not. The addresses drop one part after another.
  const char* const texts[] = {
      "123",
      "-32768",
      "32768",
      "$7FFFFFFF",
      "$80000000",
      "-2147483648",
      "2147483648",
      "  +17",
      "12x",
      "$",
      "-",
      "",
      "2:5020/1.5",
      "2:5020/1",
      "5020/1",
      "/1",
      ".5",
      "1:2/3.4@fidonet",
      "-1:-2/-3.-4",
      "99999:1/1",
      "2:5020",
      ":/.",
      "Jan",
      "dec",
      "two words here",
      "\x01MSGID: 2:5020/1 abcd",
  };
  // Seeds are named by position, so a new text belongs at the end; one put in the middle would
  // shift the names of all that follow.
  int i = 0;
  for (const char* t : texts) {
    Emit("parsers", "text-" + std::to_string(i++),
         std::string(t) + std::string(kwfuzz::kSeparator) + " :/");
  }
  // The split keeps "\0" from being read with the digits as the octal escape \034, and the length
  // 5 carries the text past the NUL.
  Emit("parsers", "nul-inside",
       std::string("12\0"
                   "34",
                   5));
}

}  // namespace

// Configuration files for the areas harness: byte 0 picks the reader (1
// crashmail), then files 0, 1, … of which 0 is read; [D] is their directory.
void AreasSeeds() {
  const auto fido = [](const std::vector<std::string>& files) {
    return std::string("\0", 1) + kwfuzz::JoinSegments(files);
  };
  // One pass over many statements: variables, defaults, quoting, continued lines, conditions and
  // an include of file 1, which is the second string.
  Emit("areas", "fidoconfig-rules",
       fido({"# areas\nset BASE=[D]\ncommentChar #\nEchoAreaDefaults -b Jam -g A\n"
             "EchoArea \"FIDO.TEST\" [BASE]/jam/fido_test -d \"Test -b Msg\" 2:5020/1\n"
             "NetmailArea NETMAIL [D]/netmail -b Squish\nLocalArea LOCAL [D]/local -b msg\n"
             "BadArea BAD [D]/bad\nDupeArea DUPE [D]/dupe -pass\nEchoArea PASS passthrough\n"
             "EchoArea CONT \\\n  [D]/cont -b \\\n  Jam\n"
             "if [OS] == UNIX\n  include [D]/1\nelseif [OS] =~ W*\n  EchoArea X [D]/x\n"
             "else\n  EchoArea Y [D]/y\nendif\nifdef BASE\nEchoArea Z `echo x`/z\nendif\n"
             "EchoAreaDefaults off\nEchoArea LAST [D]/last -b Hudson\n",
             "EchoArea INC [D]/inc\nifndef NOPE\nset NOPE=1\nendif\n"}));
  // Files 0 and 1 include each other, so following the includes comes to an end only if the reader
  // limits them.
  Emit("areas", "fidoconfig-include-loop", fido({"include [D]/1\n", "include [D]/0\n"}));
  // Seventy conditions are opened and none is closed, so the text also ends inside a condition.
  std::string nested;
  for (int i = 0; i < 70; ++i)
    nested += "if 1 == 1\n";
  Emit("areas", "fidoconfig-deep-if", fido({nested}));
  // File 0 includes file 1 sixty times and file 1 includes file 2 sixty times. The nesting is
  // shallow, but followed in full it means 60 * 60 = 3600 readings of file 2.
  std::string wide, wider;
  for (int i = 0; i < 60; ++i) {
    wide += "include [D]/1\n";
    wider += "include [D]/2\n";
  }
  Emit("areas", "fidoconfig-repeated-include", fido({wide, wider, "EchoArea A [D]/a\n"}));
  // Each of the six lines names A eight times, so any text A held would grow eightfold a line, 8^6
  // = 262144 times in all.
  Emit("areas", "fidoconfig-expansion",
       fido({"set A=[A][A][A][A][A][A][A][A]\nset A=[A][A][A][A][A][A][A][A]\n"
             "set A=[A][A][A][A][A][A][A][A]\nset A=[A][A][A][A][A][A][A][A]\n"
             "set A=[A][A][A][A][A][A][A][A]\nset A=[A][A][A][A][A][A][A][A]\n"}));
  // Group names in differing case, an unclosed quote, defaults set and then switched off, repeated
  // bad and dupe areas, and an area name of bytes outside ASCII.
  Emit("areas", "fidoconfig-groups",
       fido({"AreaGroup G1 fido.*,ru.* \"q*\nAreaGroup g1 xsu.*\nAreaGroup BARE b*\n"
             "EchoAreaDefaults -b Jam\nAreaGroupDefaults G1 -b Squish -g B passthrough\n"
             "AreaGroupDefaults NONE -b Msg\nAreaGroupDefaults G1 off\n"
             "EchoArea FIDO.TEST [configdir]f\nEchoArea BAD.X [D]/b\nBadArea B1 [D]/b1\n"
             "BadArea B2 [D]/b2\nDupeArea D1 [D]/d1\nDupeArea D2 passthrough\n"
             "if [module] == hpt\nEchoArea \xD0\xA4\xE6\x97\xA5 [D]/u\nendif\n"
             "Origin [UNSET] `cmd`\n"}));
  // A leading byte of 1 picks the other reader. The text is a single file, so it is not joined; it
  // mixes areas with and without a path, escaped quotes and lines that stop early.
  Emit("areas", "crashmail-prefs",
       std::string("\1", 1) +
           "; prefs\nAKA 2:5020/1\nAREA FIDO.TEST 2:5020/1 JAM /var/fido/fido_test\n"
           "AREA \"MSG AREA\" 2:5020/1 MSG \"/var/fido/msg \\\"area\\\"\"\n  EXPORT 2:5020/2\n"
           "AREA PASS 2:5020/1\nAREA BAD 2:5020/1 MSG /var/fido/bad\n"
           "NETMAIL NETMAIL 2:5020/1 JAM /var/fido/netmail\nLOCALAREA L 2:5020/1 JAM /var/l\n"
           "AREA DEFAULT_A 2:5020/1 JAM /var/fido/%a\nAREA NEW 2:5020/1 JAM /var/new\n"
           "UNCONFIRMED\nAREA X 2:5020/1 HMB 1\nNETMAIL N2 2:5020/1\n");
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <corpus directory> <JAM fixture directory>\n", argv[0]);
    return 2;
  }
  g_corpus = argv[1];
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
  // characters.
  char tmpl[] = "/tmp/kwseeds-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string work = tmpl;
  Jam jam;
  Squish sq;
  MsgArea area;
  // These three fill jam, sq and area, which StatsSeeds reads; called earlier, it would pack empty
  // files.
  JamSeeds(work, argv[2], jam);
  SquishSeeds(work, sq);
  MsgDirSeeds(work, area);
  StatsSeeds(jam, sq, area);
  ControlLineSeeds();
  ParserSeeds();
  AreasSeeds();
  std::error_code ec;
  // The bases are no longer needed once packed. The error_code form keeps a failed removal from
  // throwing after the seeds are written.
  fs::remove_all(work, ec);
  return 0;
}

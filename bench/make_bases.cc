// make_bases: writes large echomail bases for the benchmarks, in any of the
// three formats, with the library's own writing operations (CreateMsg, the
// setters, WriteLine, WriteMsg). Everything is drawn from a seeded generator
// of our own, so a seed gives the same messages on every machine; message i
// depends only on the seed and i, so a base of n messages is the first n
// messages of any larger base made with the same seed and options.
//
// A message looks like one a tosser stored: MSGID, sometimes REPLY, PID,
// CHRS and TZUTC lines, a TID line (missing from about one message in ten),
// a body of 200 to 2000 bytes, tear and origin lines, SEEN-BY lines and a
// PATH line. The TID values come from 300 made-up program names with
// versions; the origins from a chosen number of systems, each of which uses
// one to four TID values.
//
// Usage: make_bases [options] <J|S|M><path>
//   --count N     messages to write (default 1000000)
//   --systems N   systems the messages come from (default 28000)
//   --distinct    message i comes from system i: every pair is distinct
//   --seed N      generator seed (default 1)
//   --no-msgid N  every N-th message has no MSGID line (in a JAM base its
//                 origin still goes into the address subfield: the message
//                 carries an INTL line, and an FMPT line for a point, which
//                 the JAM writer keeps only as that subfield)
//   --tid-in-body the TID line stands after the first body line instead of
//                 among the leading control lines
//   --intl-fmpt   every body carries an INTL line and, for a point, an FMPT
//                 line naming the message's origin, after its first line
// The last three change nothing else: message i draws the same values with
// and without them. The JAM writer stores every control line of a text as a
// subfield and drops INTL and FMPT lines, so in a JAM base --tid-in-body and
// --intl-fmpt give the same messages as the plain options.
// The base must not exist yet. A *.MSG area is written one message at a
// time into an empty scratch directory beside it (<path>.new) and each file
// is moved into the area at once: creating a file in a large directory costs
// a listing of that directory (the case lookup), which would make writing
// 61,439 messages quadratic. The bytes are the library's all the same. The last output line gives
// the messages written, the distinct (address, value) pairs and the seconds taken.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "msgbase/address.h"
#include "msgbase/le.h"
#include "msgbase/message_base.h"
#include "msgbase/stream.h"
#include "msgbase/text.h"
#include "opener/opener.h"

namespace {

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    return Mix(state_);
  }
  // Uniform in [0, n).
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>((Next() >> 32) * n >> 32); }
  bool Chance(uint32_t percent) { return Below(100) < percent; }

 private:
  uint64_t state_;
};

constexpr const char* kHeads[] = {"Hop",  "Ferry", "Node", "Squi", "Toss", "Mail", "Echo",
                                  "Bin",  "Gate",  "Fido", "Net",  "Pak",  "Ark",  "Lumo",
                                  "Quik", "Star",  "Iron", "Moss", "Tern", "Vale"};
constexpr const char* kTails[] = {"Tosser", "Mail", "Kit",  "Gate",  "Link",
                                  "Pack",   "Tick", "Wire", "Post",  "Relay",
                                  "Bridge", "Scan", "Hub",  "Point", "Ware"};
constexpr const char* kPlatforms[] = {"lnx", "w32", "os2", "dos", "fbsd", "+", "beta"};
constexpr const char* kEditors[] = {"QuillEd 4.1",  "GoldNib 1.1.5", "Msged/LNX 6.3",
                                    "NoteTide 2.0", "Penfold 0.9",   "InkWell 3.12"};
constexpr const char* kSyllables[] = {"ka",  "lo", "mer", "ti", "sun", "dra", "ven", "po",
                                      "qua", "ri", "sel", "to", "ban", "ne",  "gri", "fo",
                                      "lu",  "mi", "or",  "pe", "sta", "ul",  "ve",  "xi"};
constexpr const char* kFirstNames[] = {"Ann",  "Bob", "Carl", "Dora",  "Ed",   "Fay",
                                       "Gus",  "Hal", "Ivy",  "Jon",   "Kim",  "Lev",
                                       "Mira", "Ned", "Olga", "Pavel", "Rita", "Sven"};
constexpr const char* kLastNames[] = {"Walker", "Miller", "Smith",  "Field", "Stone", "Lane",
                                      "Brook",  "Marsh",  "Ivanov", "Berg",  "Novak", "Kent"};

constexpr int kPrograms = 300;  // every head with every tail

std::string ProgramName(int p) {
  return std::string(kHeads[p % 20]) + kTails[p / 20];
}

// One of six versions of program p.
std::string Version(int p, uint64_t h) {
  const uint64_t v = Mix(static_cast<uint64_t>(p) * 8 + h % 6);
  std::string text = std::to_string(v % 4);
  text.append(".").append(std::to_string((v >> 8) % 20));
  if ((v >> 16) % 3 == 0) text.append(".").append(std::to_string((v >> 20) % 10));
  return text;
}

struct System {
  kw::FtnAddress addr;
  int program = 0;
  int variants = 1;
  uint64_t hash = 0;
};

// System k: a distinct address for every k below 4 * 32000 * 255, a favourite
// program (some far more common than others) and 1 to 4 TID values.
System MakeSystem(uint64_t seed, uint32_t k) {
  System s;
  s.hash = Mix(seed * 0x100000001B3ull + k);
  s.addr.Zone = static_cast<int16_t>(1 + k % 4);
  s.addr.Net = static_cast<int16_t>(1 + ((k / 4) * 7919u + seed) % 32000);
  s.addr.Node = static_cast<int16_t>(1 + k / 128000);
  if (s.hash % 8 == 0) s.addr.Point = static_cast<int16_t>(1 + (s.hash >> 40) % 20);
  const double u = static_cast<double>((s.hash >> 11) & 0xFFFFF) / 1048576.0;
  s.program = static_cast<int>(kPrograms * u * u * u);
  s.variants = 1 + static_cast<int>((s.hash >> 33) % 4);
  return s;
}

std::string TidValue(const System& s, int variant) {
  const uint64_t h = Mix(s.hash + static_cast<uint64_t>(variant));
  const int program = (s.program + variant / 3) % kPrograms;
  std::string v = ProgramName(program);
  v.append(" ").append(Version(program, h));
  if ((h >> 28) % 4 != 0) v.append(" ").append(kPlatforms[(h >> 32) % 7]);
  return v;
}

std::string Word(Rng& rng) {
  std::string w;
  const uint32_t n = 1 + rng.Below(3);
  for (uint32_t i = 0; i < n; ++i)
    w += kSyllables[rng.Below(24)];
  return w;
}

std::string Serial(Rng& rng) {
  return kw::HexStr8(static_cast<uint32_t>(rng.Next()));
}

struct Options {
  uint32_t count = 1000000;
  uint32_t systems = 28000;
  bool distinct = false;
  uint64_t seed = 1;
  uint32_t no_msgid = 0;  // every no_msgid-th message without MSGID; 0: none
  bool tid_in_body = false;
  bool intl_fmpt = false;
  char kind = 'J';
  std::string id;
};

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto number = [&](uint64_t& v) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      v = std::strtoull(argv[++i], &end, 10);
      return end != nullptr && *end == '\0';
    };
    uint64_t v = 0;
    if (a == "--count") {
      if (!number(v) || v == 0 || v > 2000000000) return false;
      o.count = static_cast<uint32_t>(v);
    } else if (a == "--systems") {
      if (!number(v) || v == 0 || v > 4u * 32000u * 255u) return false;
      o.systems = static_cast<uint32_t>(v);
    } else if (a == "--seed") {
      if (!number(o.seed)) return false;
    } else if (a == "--distinct") {
      o.distinct = true;
    } else if (a == "--no-msgid") {
      if (!number(v) || v == 0 || v > 2000000000) return false;
      o.no_msgid = static_cast<uint32_t>(v);
    } else if (a == "--tid-in-body") {
      o.tid_in_body = true;
    } else if (a == "--intl-fmpt") {
      o.intl_fmpt = true;
    } else if (!a.empty() && a[0] != '-' && o.id.empty()) {
      o.id = a;
    } else {
      return false;
    }
  }
  return o.id.size() > 1;
}

// Writes message i into the base's current (new) message.
void FillMessage(kw::MessageBase& base, const Options& o, uint32_t i, std::string& tid_out) {
  Rng rng(Mix(o.seed ^ (uint64_t{i} * 0xD1B54A32D192ED03ull)));
  const uint32_t k = o.distinct ? i : rng.Below(o.systems);
  const System sys = MakeSystem(o.seed, k);
  const std::string addr = kw::AddrToStr(sys.addr);

  base.SetFrom(std::string(kFirstNames[sys.hash % 18]) + " " + kLastNames[(sys.hash >> 5) % 12]);
  base.SetTo(rng.Chance(70) ? "All" : std::string(kFirstNames[rng.Below(18)]));
  base.SetSubj(rng.Chance(40) ? "Re: " + Word(rng) + " " + Word(rng) : Word(rng) + " " + Word(rng));
  kw::DateTimeRec dt;
  dt.Year = static_cast<uint16_t>(2001 + i / 400000 % 20);
  dt.Month = static_cast<uint16_t>(1 + i / 30000 % 12);
  dt.Day = static_cast<uint16_t>(1 + i / 1000 % 28);
  dt.Hour = static_cast<uint16_t>(i / 60 % 24);
  dt.Min = static_cast<uint16_t>(i % 60);
  dt.Sec = static_cast<uint16_t>(rng.Below(60));
  base.SetDateWritten(dt);
  base.SetDateArrived(dt);

  const bool msgid = o.no_msgid == 0 || i % o.no_msgid != o.no_msgid - 1;
  // The address lines the INTL/FMPT options write: the origin as its own
  // INTL and FMPT lines say it.
  std::string address_lines[2];
  {
    const std::string addr3 = kw::IntToStr(sys.addr.Zone) + ":" + kw::IntToStr(sys.addr.Net) + "/" +
                              kw::IntToStr(sys.addr.Node);
    address_lines[0] = "\x01INTL 2:5020/1 " + addr3;
    if (sys.addr.Point != 0)
      address_lines[1] =
          "\x01"
          "FMPT " +
          kw::IntToStr(sys.addr.Point);
  }
  const std::string serial = Serial(rng);
  if (msgid) {
    base.WriteLine("\x01MSGID: " + addr + " " + serial);
  } else if (o.kind == 'J') {
    for (const std::string& l : address_lines)
      if (!l.empty()) base.WriteLine(l);
  }
  if (rng.Chance(20)) {
    const System other = MakeSystem(o.seed, rng.Below(o.systems));
    base.WriteLine("\x01REPLY: " + kw::AddrToStr(other.addr) + " " + Serial(rng));
  }
  if (rng.Chance(40)) base.WriteLine(std::string("\x01PID: ") + kEditors[sys.hash % 6]);
  tid_out.clear();
  if (rng.Chance(90)) {
    tid_out = TidValue(sys, static_cast<int>(rng.Below(static_cast<uint32_t>(sys.variants))));
    if (!o.tid_in_body) base.WriteLine("\x01TID: " + tid_out);
  }
  if (rng.Chance(30))
    base.WriteLine(
        "\x01"
        "CHRS: CP866 2");
  if (rng.Chance(50)) base.WriteLine("\x01TZUTC: 0300");

  const uint32_t body_size = 200 + rng.Below(1801);
  uint32_t written = 0;
  std::string line;
  while (written < body_size) {
    line.clear();
    if (rng.Chance(15)) line.append(" ").append(kFirstNames[rng.Below(18)], 2).append("> ");
    const std::size_t width = 40 + rng.Below(36);
    while (line.size() < width)
      line += Word(rng) + (rng.Chance(10) ? ". " : " ");
    line.pop_back();
    const bool first = written == 0;
    written += static_cast<uint32_t>(line.size()) + 1;
    base.WriteLine(line);
    if (first && o.tid_in_body && !tid_out.empty()) base.WriteLine("\x01TID: " + tid_out);
    if (first && o.intl_fmpt) {
      for (const std::string& l : address_lines)
        if (!l.empty()) base.WriteLine(l);
    }
    if (rng.Chance(10)) {
      base.WriteLine("");
      ++written;
    }
  }
  base.WriteLine("");
  base.WriteLine("--- " + ProgramName(sys.program));
  base.WriteLine(" * Origin: " + Word(rng) + " " + Word(rng) + " station (" + addr + ")");
  const uint32_t seen_lines = 1 + rng.Below(3);
  for (uint32_t s = 0; s < seen_lines; ++s) {
    line = "SEEN-BY: " + std::to_string(1 + rng.Below(6000)) + "/" +
           std::to_string(1 + rng.Below(999));
    while (line.size() < 70)
      line.append(" ").append(std::to_string(1 + rng.Below(999)));
    base.WriteLine(line);
  }
  base.WriteLine("\x01PATH: " + std::to_string(sys.addr.Net) + "/" + std::to_string(sys.addr.Node) +
                 " 5020/1 5020/2");
  // A *.MSG header carries net and node; the MSGID line keeps its serial.
  // Without a MSGID line SetOrigAddr would add one: only the header of a
  // *.MSG file takes the address then.
  if (msgid) {
    base.SetOrigAddr(sys.addr, false);
  } else if (o.kind == 'M') {
    base.SetOrigAddr(sys.addr, false);
    base.DelKludge("\x01MSGID:");
  }
  tid_out = addr + (sys.addr.Point == 0 ? ".0" : "") + "\n" + tid_out;
}

// The JAM base header carries its creation time; it is set from the seed so
// that the files depend on the seed alone.
bool FixJamCreationDate(const std::string& path, uint64_t seed) {
  auto f = kw::NewFileStream(kw::OpenReadWrite, path + ".jhr");
  if (!f || f->Status() != kw::StreamOk) return false;
  uint8_t stamp[4];
  kw::StoreU32(stamp, static_cast<uint32_t>(1000000000u + seed % 100000000u));
  f->Seek(4);
  f->Write(stamp, sizeof stamp);
  return f->Status() == kw::StreamOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: make_bases [--count N] [--systems N] [--distinct] [--seed N] "
                 "[--no-msgid N] [--tid-in-body] [--intl-fmpt] <J|S|M><path>\n");
    return 1;
  }
  const char kind = static_cast<char>(o.id[0] & ~0x20);
  o.kind = kind;
  const std::string path = o.id.substr(1);
  std::unique_ptr<kw::MessageBase> base;
  if (!kw::NewBaseById(o.id, base) || (kind != 'J' && kind != 'S' && kind != 'M')) {
    std::fprintf(stderr, "make_bases: unknown base kind in %s\n", o.id.c_str());
    return 1;
  }
  std::error_code ec;
  const bool msg_dir = kind == 'M';
  const std::string scratch = path + ".new";
  if (msg_dir ? std::filesystem::exists(path, ec) : base->BaseExists(path)) {
    std::fprintf(stderr, "make_bases: %s exists already\n", path.c_str());
    return 1;
  }
  if (msg_dir) {
    std::filesystem::remove_all(scratch, ec);
    if (!std::filesystem::create_directories(path, ec)) {
      std::fprintf(stderr, "make_bases: cannot create %s\n", path.c_str());
      return 1;
    }
  }
  if (!base->CreateBase(msg_dir ? scratch : path)) {
    std::fprintf(stderr, "make_bases: cannot create %s\n", path.c_str());
    return 1;
  }
  base->SetFlag(kw::kFlagEchomail, true);
  const auto start = std::chrono::steady_clock::now();
  std::unordered_set<std::string> pairs;
  std::string pair;
  for (uint32_t i = 0; i < o.count; ++i) {
    if (!base->CreateMsg()) {
      std::fprintf(stderr, "make_bases: cannot create message %u\n", i + 1);
      kw::CloseBaseById(base);
      return 1;
    }
    FillMessage(*base, o, i, pair);
    pairs.insert(pair);
    if (!base->WriteMsg()) {
      std::fprintf(stderr, "make_bases: cannot write message %u\n", i + 1);
      kw::CloseBaseById(base);
      return 1;
    }
    base->CloseMsg();
    if (msg_dir) {
      const std::string name = "/" + kw::IntToStr(base->GetMsgNum()) + ".MSG";
      std::filesystem::rename(scratch + name, path + name, ec);
      if (ec) {
        std::fprintf(stderr, "make_bases: cannot move %s\n", name.c_str());
        kw::CloseBaseById(base);
        return 1;
      }
    }
  }
  kw::CloseBaseById(base);
  if (msg_dir) std::filesystem::remove_all(scratch, ec);
  if (kind == 'J' && !FixJamCreationDate(path, o.seed)) {
    std::fprintf(stderr, "make_bases: cannot stamp %s.jhr\n", path.c_str());
    return 1;
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("messages %u pairs %zu seconds %.1f\n", o.count, pairs.size(), secs);
  return 0;
}

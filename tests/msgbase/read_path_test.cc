// Tests of the fast read path. A read-only FileStream served from a window
// of the file must behave exactly like the unbuffered stream of a read-write
// open, whatever the sequence of reads, seeks and resets; the control-line
// scans that run over a MemoryStream text in place must give what the
// line-by-line walk gives over any other stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "memory_base.h"
#include "msgbase/address.h"
#include "msgbase/fast_parse.h"
#include "msgbase/message_base.h"
#include "msgbase/stream.h"
#include "msgbase/text.h"
#include "test_files.h"

namespace kw {
namespace {

// The same length and seed give the same bytes on each run, so a failure can be repeated. Values
// cover the full byte range, including NUL and line ends.
std::string Bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (char& c : s)
    c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Runs the same random operations on a buffered and an unbuffered stream
// over one file and compares every result.
void CompareStreams(const std::string& path, int64_t size, unsigned seed) {
  auto fast = NewFileStream(OpenRead | ShareDenyWrite, path);
  auto slow = NewFileStream(OpenReadWrite | ShareDenyWrite, path);
  ASSERT_EQ(fast->Status(), StreamOk);
  ASSERT_EQ(slow->Status(), StreamOk);
  std::mt19937 rng(seed);
  // Used only to aim seeks at multiples of 64 KiB; it does not set the window size of the streams.
  const int64_t window = 64 * 1024;
  auto pick_pos = [&]() -> int32_t {
    // The ranges include bad positions on purpose: the first case runs from -100 to size + 99, and
    // the window case can give -32 to -1 when its multiple is 0.
    switch (rng() % 5) {
      case 0:
        return static_cast<int32_t>(rng() % (size + 200)) - 100;
      case 1:  // around a window edge
        return static_cast<int32_t>(window * (rng() % 3) + static_cast<int64_t>(rng() % 64) - 32);
      case 2:  // around the end
        return static_cast<int32_t>(size + static_cast<int64_t>(rng() % 64) - 32);
      case 3:  // a little before the current position
        // The position is asked for only while the status is good; otherwise the seek goes to 0.
        // The slow stream can speak for both, as every step ends by checking that they agree.
        return slow->Status() == StreamOk ? slow->GetPos() - static_cast<int32_t>(rng() % 80) : 0;
      default:
        return static_cast<int32_t>(rng() % (size + 1));
    }
  };
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Out of eight draws two seek, three read, one asks for the size, one may reset and one
    // copies.
    switch (rng() % 8) {
      case 0:
      case 1: {
        const int32_t pos = pick_pos();
        fast->Seek(pos);
        slow->Seek(pos);
        break;
      }
      case 2:
      case 3:
      case 4: {
        // About one read in seven may be as long as 65535 bytes, enough to span windows; the rest
        // stay below 300 and fall mostly inside one.
        const auto count = static_cast<uint16_t>(rng() % 7 == 0 ? rng() % 65536 : rng() % 300);
        // The two buffers start with different bytes, so a byte that either stream leaves
        // unwritten shows as a difference. A failed read therefore has to fill its whole buffer
        // too.
        std::vector<uint8_t> a(count, 0xAA);
        std::vector<uint8_t> b(count, 0x55);
        fast->Read(a.data(), count);
        slow->Read(b.data(), count);
        ASSERT_EQ(a, b) << "read of " << count;
        break;
      }
      case 5:
        ASSERT_EQ(fast->GetSize(), slow->GetSize());
        break;
      case 6:
        // Only a third of these draws reset, so whatever state a failed operation leaves is
        // carried through further seeks, reads and copies first.
        if (rng() % 3 == 0) {
          fast->Reset();
          slow->Reset();
        }
        break;
      default: {
        // CopyFrom takes its own way through the source, so its result is checked by reading the
        // two copies back from the start. The strings begin as zeros on both sides.
        auto ma = NewMemoryStream();
        auto mb = NewMemoryStream();
        const auto count = static_cast<int32_t>(rng() % 5000);
        ma->CopyFrom(*fast, count);
        mb->CopyFrom(*slow, count);
        std::string a(static_cast<std::size_t>(count), '\0');
        std::string b(static_cast<std::size_t>(count), '\0');
        ma->Seek(0);
        mb->Seek(0);
        ma->Read(a.data(), static_cast<uint16_t>(count));
        mb->Read(b.data(), static_cast<uint16_t>(count));
        ASSERT_EQ(a, b) << "copy of " << count;
        break;
      }
    }
    // The status is compared on both sides of GetPos, so a call that changes it on one stream
    // alone is noticed.
    ASSERT_EQ(fast->Status(), slow->Status());
    ASSERT_EQ(fast->GetPos(), slow->GetPos());
    ASSERT_EQ(fast->Status(), slow->Status());
  }
}

TEST(ReadPathTest, BufferedReadsMatchUnbufferedOnesForAnyOperationSequence) {
  kwtest::TempDir dir;
  // Sizes sit on and beside 4096 and 65536, where a block or window ends; 131073 is one byte past
  // two windows of 65536, and 300000 reaches into a fifth.
  const int64_t sizes[] = {0, 1, 190, 4095, 4096, 65535, 65536, 65537, 131073, 300000};
  unsigned seed = 1;
  for (int64_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string path = dir / std::string("f").append(std::to_string(size));
    ASSERT_TRUE(kwtest::WriteFile(path, Bytes(static_cast<std::size_t>(size), seed)));
    // The seed picks both the file's bytes and the operations, and grows with each size. A fatal
    // failure inside CompareStreams ends only that call, so the remaining sizes are still tried.
    CompareStreams(path, size, seed++);
  }
}

// The same with windows smaller than the 4096-byte alignment of their
// starts, and one just above it.
TEST(ReadPathTest, BufferedReadsThroughSmallWindowsMatchUnbufferedOnes) {
  kwtest::TempDir dir;
  unsigned seed = 40;
  // If a window of 7 bytes started at the aligned offset 0, it would not reach position 100; such
  // sizes check that the wanted byte is served all the same.
  for (const std::size_t window : {std::size_t{1}, std::size_t{7}, std::size_t{4095},
                                   std::size_t{5000}}) {
    // The destructor puts the setting back to 0 even when an ASSERT leaves the test early, so a
    // small window cannot leak into later tests.
    struct Window {
      explicit Window(std::size_t n) { SetReadWindowForTesting(n); }
      ~Window() { SetReadWindowForTesting(0); }
    } const set(window);
    for (const int64_t size : {int64_t{0}, int64_t{190}, int64_t{4096}, int64_t{12000}}) {
      SCOPED_TRACE("window " + std::to_string(window) + ", size " + std::to_string(size));
      // The seed goes into the name, which gives every pair of window and size a file of its own.
      const std::string path = dir / std::string("w").append(std::to_string(seed));
      ASSERT_TRUE(kwtest::WriteFile(path, Bytes(static_cast<std::size_t>(size), seed)));
      CompareStreams(path, size, seed++);
    }
  }
}

TEST(ReadPathTest, ReadOnlyStreamSeesTheFileAsItWasWhenOpened) {
  kwtest::TempDir dir;
  const std::string path = dir / "grow.bin";
  const std::string first = Bytes(1000, 7);
  ASSERT_TRUE(kwtest::WriteFile(path, first));
  auto s = NewFileStream(OpenRead, path);
  ASSERT_EQ(s->Status(), StreamOk);
  // The file grows to 1500 bytes behind the open stream, which must go on reporting 1000.
  ASSERT_TRUE(kwtest::WriteFile(path, first + Bytes(500, 8)));
  EXPECT_EQ(s->GetSize(), 1000);
  std::string back(1000, '\0');
  s->Read(back.data(), 1000);
  EXPECT_EQ(back, first);
  char more = 'x';
  // The file now has a byte at offset 1000, but for this stream it lies past the end: the read
  // fails and the byte is zeroed.
  s->Read(&more, 1);
  EXPECT_EQ(s->Status(), StreamReadError);
  EXPECT_EQ(more, '\0');

  // A file cut shorter after the open reads short where its bytes are gone.
  ASSERT_TRUE(kwtest::WriteFile(dir / "cut.bin", first));
  auto c = NewFileStream(OpenRead, dir / "cut.bin");
  // The cut comes before the stream's first read, so the missing bytes cannot come from an earlier
  // one.
  ASSERT_TRUE(kwtest::WriteFile(dir / "cut.bin", first.substr(0, 10)));
  std::string head(20, 'q');
  // Ten of the 20 bytes are still in the file, yet the failed read hands back zeros for all of
  // them, not a partial result.
  c->Read(head.data(), 20);
  EXPECT_EQ(c->Status(), StreamReadError);
  EXPECT_EQ(head, std::string(20, '\0'));
}

TEST(ReadPathTest, QuickParsersGiveTheResultsOfTheGeneralOnes) {
  std::mt19937 rng(5);
  // Digits and the bytes around them first, then bytes a quick digit test
  // could take for digits (high bytes, DEL, control bytes).
  const std::string alphabet = "0123456789:/.@ $-+aF\xb0\xb9\xba\x7f\x06";
  for (int round = 0; round < 200000; ++round) {
    std::string text;
    if (round % 2 == 0) {
      // Mostly well-formed addresses with one to six digits per number.
      auto number = [&] { return std::to_string(rng() % 1000000).substr(0, 1 + rng() % 6); };
      // Numbers reach 999999, so values too large for an int16_t turn up in otherwise good
      // addresses.
      text = number() + ":" + number() + "/" + number();
      if (rng() % 2 == 0) text += "." + number();
      if (rng() % 4 == 0) text += "@fidonet";
      // One address in four has a character overwritten, which puts the damage anywhere,
      // separators included.
      if (rng() % 4 == 0) text[rng() % text.size()] = alphabet[rng() % alphabet.size()];
      // The zeros bring the text to at least 255 characters, so long input is covered in this
      // branch; the other branch draws lengths from 250 to 269 for it.
      if (round % 1000 == 0) text += std::string(250, '0');
    } else {
      const std::size_t len = round % 1000 == 1 ? 250 + rng() % 20 : rng() % 24;
      // The first 13 characters of the alphabet are the digits, the colon, the slash and the dot.
      // Two draws in three keep to them, so that random text often comes close to an address.
      for (std::size_t i = 0; i < len; ++i)
        text += alphabet[rng() % (rng() % 3 == 0 ? alphabet.size() : 13)];
    }
    SCOPED_TRACE(text);
    // Both parsers start from the same address, so they also have to agree on which parts a failed
    // or partial parse leaves alone.
    const FtnAddress start{static_cast<int16_t>(rng()), 2, 3, 4};
    FtnAddress a = start;
    FtnAddress b = start;
    // The text alone in a block of its own size: a parser that reads past
    // the end of its view reads past the block (which the sanitizer build
    // reports).
    const auto exact = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), exact.get());
    ASSERT_EQ(ParseAddr(std::string_view(exact.get(), text.size()), a), StrToAddr(text, b));
    ASSERT_EQ(a, b);
    // Word numbers run from -1 to 6, which takes in ones below the first word and past the last.
    const int n = static_cast<int>(rng() % 8) - 1;
    ASSERT_EQ(std::string(SpaceWord(text, n)), ExtractWord(" ", text, n)) << n;
  }
  // A word of 300 characters, where the two must agree on how much of it comes back.
  const std::string long_word(300, '7');
  EXPECT_EQ(std::string(SpaceWord(" " + long_word, 1)), ExtractWord(" ", " " + long_word, 1));
}

TEST(ReadPathTest, SetOrigAddrWritesTheAddressTextOfAddrToStr) {
  std::mt19937 rng(11);
  for (int round = 0; round < 2000; ++round) {
    // The parts cover the whole 16-bit range, negative values included, and at least about a third
    // of the points are 0.
    FtnAddress a{static_cast<int16_t>(rng()), static_cast<int16_t>(rng()),
                 static_cast<int16_t>(rng()), static_cast<int16_t>(rng() % 3 == 0 ? 0 : rng())};
    kwtest::MemoryBase base;
    base.LoadText("\x01MSGID: 1:2/3 0badcafe\rbody\r");
    base.SetOrigAddr(a, false);
    std::string line;
    ASSERT_TRUE(base.FindKludge("\x01MSGID:", line));
    // Only the address is replaced: the serial after it has to survive the rewrite.
    ASSERT_EQ(line, "\x01MSGID: " + AddrToStr(a) + " 0badcafe");
  }
}

// Applies one random operation to both streams and compares them.
void SameStep(std::mt19937& rng, MemoryStream& a, MemoryStream& b) {
  // Four draws in ten write, three read, two seek and one truncates.
  const int op = static_cast<int>(rng() % 10);
  if (op < 4) {
    const auto count = static_cast<uint16_t>(rng() % 12000);
    const std::string data = Bytes(count, static_cast<unsigned>(rng()));
    a.Write(data.data(), count);
    b.Write(data.data(), count);
  } else if (op < 7) {
    const auto count = static_cast<uint16_t>(rng() % 12000);
    std::string x(count, 'q');
    std::string y(count, 'q');
    a.Read(x.data(), count);
    b.Read(y.data(), count);
    ASSERT_EQ(x, y);
  } else if (op < 9) {
    // The position can lie past the end, so later writes, reads and truncations also run from
    // there.
    const auto pos = static_cast<int32_t>(rng() % 30000);
    a.Seek(pos);
    b.Seek(pos);
  } else {
    a.Truncate();
    b.Truncate();
  }
  ASSERT_EQ(a.Position(), b.Position());
  ASSERT_EQ(a.Size(), b.Size());
  // Equal bytes are not enough: the block layout has to match too, so that a cleared stream grows
  // exactly as a new one does.
  ASSERT_EQ(a.Capacity(), b.Capacity());
  ASSERT_EQ(a.BlockCount(), b.BlockCount());
  for (int i = 0; i < a.BlockCount(); ++i)
    ASSERT_EQ(a.BlockSize(i), b.BlockSize(i));
}

TEST(ReadPathTest, ClearedMemoryStreamBehavesLikeANewOne) {
  std::mt19937 rng(77);
  // Lives across the rounds, so each Clear but the first meets blocks and bytes left by earlier
  // operations; its partner is built anew every round.
  MemoryStream reused;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    MemoryStream fresh;
    reused.Clear();
    // A cleared stream counts as one block of size 0, with no capacity.
    ASSERT_EQ(reused.Capacity(), 0);
    ASSERT_EQ(reused.BlockCount(), 1);
    ASSERT_EQ(reused.BlockSize(0), 0);
    for (int step = 0; step < 40; ++step) {
      SameStep(rng, reused, fresh);
      // An ASSERT inside SameStep returns from SameStep only; without this check the loop would go
      // on with streams that already differ.
      if (testing::Test::HasFatalFailure()) return;
    }
    // Every byte up to the capacity reads alike, zeros past the size.
    const int32_t cap = fresh.Capacity();
    std::string x(static_cast<std::size_t>(cap), 'q');
    std::string y(static_cast<std::size_t>(cap), 'q');
    reused.Seek(0);
    fresh.Seek(0);
    // One Read takes a 16-bit count and the capacity may be larger, hence ReadFully.
    ReadFully(reused, x.data(), x.size());
    ReadFully(fresh, y.data(), y.size());
    ASSERT_EQ(x, y);
  }
}

using kwtest::ForwardingStream;

std::string RandomText(std::mt19937& rng) {
  // Next to real control lines stand near-misses: a name cut short, a name without the space after
  // it, and a name in the middle of a line. The FMPT string is split after its escape because F is
  // a hex digit and would otherwise be read as part of it.
  static const char* const kPieces[] = {"\x01MSGID: 2:5020/1 abcd0001",
                                        "\x01MSGID: 1:2/3.4@fidonet 1",
                                        "\x01INTL 1:2/3 4:5/6",
                                        "\x01INTL 7:8/9",
                                        "\x01"
                                        "FMPT 3",
                                        "\x01TOPT 12",
                                        "\x01TID: Prog 1.0",
                                        "\x01TID:x",
                                        "\x01TI",
                                        "\x01",
                                        "\x01PATH: 5020/1",
                                        "SEEN-BY: 5020/1 2",
                                        "body text",
                                        "",
                                        "a\x01TID: inside",
                                        "nul\0\x01TID: after",
                                        "\x01TID: nul\0tail",
                                        " * Origin: x (3:4/5)"};
  // The carriage return fills three of the eight places and so comes up most; the doubled ends
  // also produce empty lines.
  static const char* const kEnds[] = {"\r", "\r", "\r", "\n", "\r\n", "\n\n", "\n\r", "\r\r"};
  std::string t;
  const int lines = static_cast<int>(rng() % 12);
  for (int i = 0; i < lines; ++i) {
    if (rng() % 15 == 0) {
      // Lines of 200 to 399 equal letters fall on both sides of 255 characters.
      t += std::string(200 + rng() % 200, static_cast<char>('a' + rng() % 3));
    } else {
      t += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
    }
    // The last line goes without an end about half the time, so scans also have to stop at the end
    // of the text.
    if (i + 1 < lines || rng() % 2 == 0) t += kEnds[rng() % 8];
  }
  if (rng() % 8 == 0) t += std::string(9000, 'z');  // beyond the first block
  return t;
}

TEST(ReadPathTest, InPlaceControlLineScansMatchTheLineWalk) {
  std::mt19937 rng(99);
  // At 301 characters this name is longer than several of the buffers and most of the lines it is
  // searched in.
  const std::string long_name = "\x01" + std::string(300, 'a');
  // Some names are unusual on purpose: empty, without the leading control byte, or with a line end
  // inside. The scan must treat them as the walk does, whatever that gives.
  const std::string names[] = {"\x01TID:", "\x01MSGID:", "\x01", "\x01PATH:",           "\x01TI",
                               long_name,  "TID:",       "",     "\x01TID: Prog 1.0\r", "\x01TI\n"};
  const uint16_t lengths[] = {0, 1, 2, 5, 255, 16384};
  for (int round = 0; round < 2000; ++round) {
    const std::string text = RandomText(rng);
    SCOPED_TRACE(testing::PrintToString(text));
    kwtest::MemoryBase fast;
    fast.LoadText(text);
    MemoryStream inner;
    // The text fits the 16-bit count: at most 11 lines of up to 401 bytes with their ends, plus
    // 9000, make 13411.
    inner.Write(text.data(), static_cast<uint16_t>(text.size()));
    // Hides the MemoryStream type, so the base behind it has to walk line by line over the same
    // bytes. inner and outer are declared before slow because slow only borrows them.
    ForwardingStream outer(inner);
    kwtest::MemoryBase slow(outer);

    for (const std::string& name : names) {
      std::string a = "junk";
      std::string b = "junk";
      ASSERT_EQ(fast.FindKludge(name, a), slow.FindKludge(name, b)) << name;
      ASSERT_EQ(a, b);
      // The cursor and the bounds of the line count as results too, since later calls can build on
      // them.
      ASSERT_EQ(fast.GetTextPos(), slow.GetTextPos());
      ASSERT_EQ(fast.KludgeStart(), slow.KludgeStart());
      ASSERT_EQ(fast.KludgeNext(), slow.KludgeNext());
      for (uint16_t len : lengths) {
        // The extra byte gives length 0 a real buffer as well.
        std::vector<char> pa(len + 1u, 'q');
        std::vector<char> pb(len + 1u, 'q');
        ASSERT_EQ(fast.FindKludgeP(name.c_str(), pa.data(), len),
                  slow.FindKludgeP(name.c_str(), pb.data(), len));
        // The line as a NUL-terminated text; the bytes after its NUL are
        // whatever the buffer held.
        if (len > 0) {
          ASSERT_STREQ(pa.data(), pb.data()) << len;
        }
        ASSERT_EQ(fast.GetTextPos(), slow.GetTextPos());
        ASSERT_EQ(fast.KludgeStart(), slow.KludgeStart());
      }
    }
    // Each pair starts with equal values, so parts that no line sets can be compared along with
    // the parsed ones.
    FtnAddress oa{1, 1, 1, 1}, ob{1, 1, 1, 1}, da{2, 2, 2, 2}, db{2, 2, 2, 2};
    fast.GetOrigAddr(oa);
    slow.GetOrigAddr(ob);
    ASSERT_EQ(oa, ob);
    fast.GetDestAddr(da);
    slow.GetDestAddr(db);
    ASSERT_EQ(da, db);
    fast.GetAddrs(oa, da);
    slow.GetAddrs(ob, db);
    ASSERT_EQ(oa, ob);
    ASSERT_EQ(da, db);
    ASSERT_EQ(fast.GetTextPos(), slow.GetTextPos());

    // Setting a line to itself or to new bytes edits both texts alike.
    std::string line;
    // The draw happens only when the line exists; then about half the rounds write back the very
    // line just found, and the others write a new one.
    const bool same = fast.FindKludge("\x01MSGID:", line) && rng() % 2 == 0;
    fast.SetKludge("\x01MSGID:", same ? line : "\x01MSGID: 9:9/9 1");
    slow.SetKludge("\x01MSGID:", same ? line : "\x01MSGID: 9:9/9 1");
    auto* mem = dynamic_cast<MemoryStream*>(fast.GetText());
    ASSERT_NE(mem, nullptr);
    ASSERT_EQ(fast.TextBytes(), slow.TextBytes());
    ASSERT_EQ(fast.GetTextPos(), slow.GetTextPos());
    // Compared with inner, where the edits made through the forwarding stream end up: both ways of
    // editing must leave the same block layout, not just the same bytes.
    ASSERT_EQ(mem->Capacity(), inner.Capacity());
    ASSERT_EQ(mem->BlockCount(), inner.BlockCount());
  }
}

}  // namespace
}  // namespace kw

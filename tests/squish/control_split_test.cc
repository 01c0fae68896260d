// Loading splits a Squish message's control area into lines in place; the
// lines must be those of the byte-by-byte split it replaces (kept here), for
// control areas of any bytes: byte 1 runs, NULs, missing leading byte 1 and
// lines longer than the 16383-character cut.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "msgbase/stream.h"
#include "squish/squish_base.h"
#include "test_files.h"

namespace kw {
namespace {

std::string ReferenceSplit(const std::string& control) {
  std::string area = control + '\x01';
  std::string lines;
  std::size_t line_start = 0;
  std::size_t line_len = 0;
  for (char ch : area) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == 0x01 && line_len > 0) {
      lines.push_back('\r');
      line_start = lines.size();
      line_len = 0;
    }
    if (c != 0 && line_len < 16383) {
      lines.push_back(ch);
      ++line_len;
    }
  }
  lines.resize(line_start);
  return lines;
}

std::string LoadedText(SquishBase& base) {
  StreamBase* text = base.GetText();
  std::string out(static_cast<std::size_t>(text->GetSize()), '\0');
  text->Seek(0);
  for (std::size_t done = 0; done < out.size(); done += 60000) {
    const auto n = static_cast<uint16_t>(std::min<std::size_t>(60000, out.size() - done));
    text->Read(out.data() + done, n);
  }
  return out;
}

TEST(SquishControlSplitTest, LinesMatchTheByteBySplitForAnyControlBytes) {
  kwtest::TempDir dir;
  const std::string path = dir / "area";
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    // Every tenth area is long, with a byte 1 rarely enough that some
    // lines pass the 16383-character cut.
    const bool long_area = round % 10 == 0;
    std::string control;
    const std::size_t len = long_area ? 20000 + rng() % 20000 : rng() % 120;
    for (std::size_t i = 0; i < len; ++i) {
      const unsigned r = rng() % (long_area ? 9000 : 10);
      control += r == 0 ? '\x01' : r == 1 ? '\0' : static_cast<char>('A' + rng() % 26);
    }
    SCOPED_TRACE(round);
    {
      // A new base every round: creating never empties an existing one.
      std::filesystem::remove(path + ".sqd");
      std::filesystem::remove(path + ".sqi");
      SquishBase base;
      ASSERT_TRUE(base.CreateBase(path));
      ASSERT_TRUE(base.CreateMsg());
      // Control lines of up to 16000 bytes reserve an area at least as long.
      for (std::size_t left = control.size(); left > 0;) {
        const std::size_t n = std::min<std::size_t>(left, 16000);
        base.WriteLineP(std::string("\x01").append(n, 'x').c_str());
        left -= n;
      }
      base.WriteLine("body");
      ASSERT_TRUE(base.WriteMsg());
      const int64_t at = base.FramePos() + kSqFrameHeaderSize + kSqMsgHeaderSize;
      const uint32_t stored = base.CurrentFrame().ControlLength;
      base.CloseMsg();
      base.CloseBase();
      // The stored area is the line and its NUL; replace it byte for byte.
      ASSERT_GE(stored, control.size());
      control.resize(stored, 'q');
      std::fstream f(path + ".sqd", std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(at);
      f.write(control.data(), static_cast<std::streamsize>(control.size()));
    }
    SquishBase base;
    base.SetReadOnly(true);
    ASSERT_TRUE(base.OpenBase(path));
    base.SeekMsg(1);
    ASSERT_TRUE(base.OpenMsgHeader());
    ASSERT_EQ(LoadedText(base), ReferenceSplit(control));
    ASSERT_TRUE(base.OpenMsg());
    ASSERT_EQ(LoadedText(base), ReferenceSplit(control) + "body\r");
  }
}

}  // namespace
}  // namespace kw

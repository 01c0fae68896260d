// Tests of MessageBase's own operations: navigation by number, area flags,
// ownership of the text stream, the shared state and the text operations
// without a loaded message.
#include "msgbase/message_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_base.h"
#include "msgbase/stream.h"

namespace {

using kwtest::MemoryBase;

// A stream that records its own destruction.
class WatchedStream : public kw::StreamBase {
 public:
  // Keeps a reference to the caller's flag, so the flag has to outlive the stream: the destructor
  // writes to it as its last act.
  explicit WatchedStream(bool& destroyed) : destroyed_(destroyed) {}
  ~WatchedStream() override { destroyed_ = true; }
  void Read(void*, uint16_t) override {}
  void Write(const void*, uint16_t) override {}
  void Seek(int32_t) override {}
  int32_t GetPos() override { return 0; }
  int32_t GetSize() override { return 0; }
  void Flush() override {}
  void Truncate() override {}
  void Reset() override {}

 private:
  bool& destroyed_;
};

enum class Step { kSeek, kNext, kPrev };

// arg counts for kSeek alone; expected is the message number after the step, with 0 standing for
// no current message.
struct NavCase {
  Step step;
  int32_t arg;
  int32_t expected;
};

// One base runs through all the cases, so each step starts from where the one before it stopped
// and the order of the table matters.
TEST(MessageBaseNavigation, WalksOnlyExistingNumbers) {
  MemoryBase base({2, 5});
  // With messages 2 and 5, a seek lands on the first number at or above its argument: 1 and -3
  // give 2, 3 gives 5, and 6 gives 0 because nothing follows.
  const std::vector<NavCase> cases = {
      {Step::kSeek, 1, 2}, {Step::kNext, 0, 5}, {Step::kNext, 0, 0},  // past the end
      {Step::kNext, 0, 2},                                            // starts again from 1
      {Step::kSeek, 3, 5}, {Step::kPrev, 0, 2}, {Step::kPrev, 0, 0},
      {Step::kSeek, 5, 5}, {Step::kSeek, 6, 0}, {Step::kSeek, -3, 2},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const NavCase& c = cases[i];
    switch (c.step) {
      case Step::kSeek:
        base.SeekMsg(c.arg);
        break;
      case Step::kNext:
        base.NextMsg();
        break;
      case Step::kPrev:
        base.PrevMsg();
        break;
    }
    EXPECT_EQ(base.GetMsgNum(), c.expected) << "step " << i;
    // HasMsg has to agree with the number after every step, misses included.
    EXPECT_EQ(base.HasMsg(), c.expected != 0) << "step " << i;
  }
}

TEST(MessageBaseNavigation, EmptyBaseAndExtremeNumbers) {
  MemoryBase empty;
  empty.SeekMsg(1);
  EXPECT_EQ(empty.GetMsgNum(), 0);
  EXPECT_FALSE(empty.HasMsg());
  empty.PrevMsg();
  EXPECT_EQ(empty.GetMsgNum(), 0);

  // The ends of the number range neither overflow nor loop.
  MemoryBase base({2, 5});
  // SetMsgNum stores the number without a lookup, which is how the walk gets to start where adding
  // or subtracting one would overflow.
  base.SetMsgNum(INT32_MAX);
  base.NextMsg();
  EXPECT_EQ(base.GetMsgNum(), 0);
  base.SetMsgNum(INT32_MIN);
  base.PrevMsg();
  EXPECT_EQ(base.GetMsgNum(), 0);
  base.SetMsgNum(7);  // no check
  EXPECT_EQ(base.GetMsgNum(), 7);
  // The walk back may start from a number that has no message: from 7 it skips 6 and stops at 5.
  base.PrevMsg();
  EXPECT_EQ(base.GetMsgNum(), 5);
}

TEST(MessageBaseFlags, AreaTypesAndMasks) {
  struct Case {
    uint8_t kind;
    uint32_t flags;
  };
  // Kinds 0 to 2 each select one area flag; the other two kinds tried, 3 and 255, leave all three
  // clear.
  const Case cases[] = {
      {0, kw::kFlagNetmail}, {1, kw::kFlagEchomail}, {2, kw::kFlagLocal}, {3, 0}, {255, 0}};
  for (const Case& c : cases) {
    MemoryBase base;
    // All three area bits are set beforehand, so a type change that only added its own bit would
    // leave the old ones behind and fail below.
    base.SetFlag(kw::kFlagNetmail | kw::kFlagEchomail | kw::kFlagLocal | 8, true);
    base.SetAreaType(c.kind);
    for (uint32_t bit : {kw::kFlagNetmail, kw::kFlagEchomail, kw::kFlagLocal}) {
      EXPECT_EQ(base.TestFlag(bit), (c.flags & bit) != 0) << "kind " << int{c.kind};
    }
    EXPECT_TRUE(base.TestFlag(8)) << "other bits are kept";
  }

  MemoryBase base;
  base.SetFlag(1 | 4, true);
  EXPECT_TRUE(base.TestFlag(1 | 4));
  EXPECT_FALSE(base.TestFlag(1 | 2)) << "every bit of the mask must be set";
  // An empty mask asks for no bit, so the test holds whatever the flags are.
  EXPECT_TRUE(base.TestFlag(0));
  base.SetFlag(4, false);
  EXPECT_TRUE(base.TestFlag(1));
  EXPECT_FALSE(base.TestFlag(4));
}

TEST(MessageBaseText, SetTextOwnsAndDisposes) {
  // The flags live outside the inner scope because the second one is read after the base is gone.
  bool first_gone = false;
  bool second_gone = false;
  {
    MemoryBase base;
    base.SetText(nullptr);  // nothing set: nothing happens
    EXPECT_EQ(base.GetText(), nullptr);

    auto first = std::make_unique<WatchedStream>(first_gone);
    // The address is taken before the move, since first is null afterwards.
    kw::StreamBase* first_raw = first.get();
    base.SetText(std::move(first));
    EXPECT_EQ(base.GetText(), first_raw);
    // Replacing the text destroys the old stream at once, not when the base goes; the new one has
    // to stay alive.
    base.SetText(std::make_unique<WatchedStream>(second_gone));
    EXPECT_TRUE(first_gone);
    EXPECT_FALSE(second_gone);
  }
  EXPECT_TRUE(second_gone) << "the destructor disposes the text";
}

TEST(MessageBaseText, BorrowedStreamIsNeverDisposed) {
  // Declared before the stream, as the stream's destructor still writes to it at the end of the
  // test.
  bool gone = false;
  WatchedStream stream(gone);
  {
    // A stream passed by reference stays the caller's, so the end of this scope must not destroy
    // it.
    MemoryBase base(stream);
    EXPECT_EQ(base.GetText(), &stream);
  }
  EXPECT_FALSE(gone);
  {
    MemoryBase base(stream);
    base.SetText(nullptr);  // lets go of the borrowed stream only
    EXPECT_EQ(base.GetText(), nullptr);
  }
  EXPECT_FALSE(gone);
}

TEST(MessageBaseState, DefaultsAndAccessors) {
  MemoryBase base;
  EXPECT_EQ(base.GetError(), 0);
  EXPECT_FALSE(base.IsOpen());
  EXPECT_TRUE(base.TestFlag(0));
  EXPECT_FALSE(base.TestFlag(kw::kFlagNetmail));
  EXPECT_EQ(base.GetText(), nullptr);
  EXPECT_FALSE(base.IsRead());
  // Without a message the read mark does not take, while the read-only flag set below does.
  base.SetRead(true);
  EXPECT_FALSE(base.IsRead());
  EXPECT_FALSE(base.IsReadOnly());
  base.SetReadOnly(true);
  EXPECT_TRUE(base.IsReadOnly());

  // The error code stays until the next failure sets another one.
  base.SetError(0x2003);
  // Changing the open state must leave the earlier error code in place.
  base.SetOpen(true);
  EXPECT_EQ(base.GetError(), 0x2003);
  EXPECT_TRUE(base.IsOpen());

  std::string path;
  // A path is cut to 255 characters: 300 go in and 255 come back.
  base.SetPath(std::string(300, 'p'));
  base.GetPath(path);
  EXPECT_EQ(path, std::string(255, 'p'));
}

TEST(MessageBaseState, StampDatesSetsBothDatesToNow) {
  MemoryBase base;
  base.StampDates();
  // The dates are compared with each other and then checked only for a plausible year and month,
  // as the real clock is used.
  EXPECT_EQ(base.written, base.arrived);
  EXPECT_GE(base.written.Year, 2020);
  EXPECT_GE(base.written.Month, 1);
  EXPECT_LE(base.written.Month, 12);
}

// Without a loaded message nothing crashes and read loops still end.
TEST(MessageBaseText, OperationsWithoutTextAreHarmless) {
  MemoryBase base;
  EXPECT_TRUE(base.TextEnd());
  EXPECT_EQ(base.GetTextPos(), 0);
  EXPECT_EQ(base.GetTextSize(), 0);
  // These calls return nothing; the check is that they come back and, at the end, that no text was
  // created.
  base.SeekText(5);
  base.TruncateText();
  base.WriteText("ab", 2);
  // Filled with x so that the zeros ReadText must store are visible.
  char raw[4] = {'x', 'x', 'x', 'x'};
  base.ReadText(raw, 4);
  EXPECT_EQ(std::string(raw, 4), std::string(4, '\0'));

  // Old contents must be replaced by an empty line, in the char buffer as in the string below, or
  // a caller would take them for text just read.
  char line[8] = "garbage";
  base.ReadLineP(line, sizeof line);
  EXPECT_STREQ(line, "");
  std::string s = "old";
  base.ReadLine(s);
  EXPECT_EQ(s, "");
  EXPECT_FALSE(base.FindKludge("\x01TID:", s));
  base.WriteLine("x");
  base.SetKludge("\x01TID:", "\x01TID: y");
  base.DelKludge("\x01TID:");
  base.AddKludge("\x01TID: y");
  EXPECT_EQ(base.KludgeEndPos(), 0);
  base.WriteOrigin({2, 50, 1, 0}, "text");
  kw::FtnAddress a{1, 2, 3, 4};
  // With no line to read an address from, the caller's values stay as they were.
  base.GetOrigAddr(a);
  base.GetDestAddr(a);
  EXPECT_EQ(a, (kw::FtnAddress{1, 2, 3, 4}));
  base.SetAreaType(0);
  base.SetAddrs({2, 50, 1, 5}, {2, 50, 9, 0}, true);
  EXPECT_EQ(base.GetText(), nullptr);
}

}  // namespace

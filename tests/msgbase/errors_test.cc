// Library error texts: every listed code and the fallback for the rest.
#include "msgbase/errors.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kw {
namespace {

// The codes are written as plain numbers instead of constants, so a renumbered code fails here
// even if its constant was changed along with it.
TEST(ErrorTextTest, ListedCodes) {
  struct Case {
    int32_t code;
    const char* text;
  };
  // After the zero entry the codes run without gaps from 0x0100, 0x1000, 0x2000 and 0x3000. The
  // next test expects the number just past each run to be unlisted, so a code added at the end of
  // a run needs changes in both tables.
  const Case cases[] = {
      {0x0000, "no error"},
      {0x0100, "(open) unrecognized ID"},
      {0x0101, "(open) sharing violation"},
      {0x0102, "(open) sharing violation, attempts expired"},
      {0x1000, "(msg) wrong path"},
      {0x1001, "(msg) msg not found"},
      {0x1002, "(msg) unable to create stream"},
      {0x1003, "(msg) already closed"},
      {0x1004, "(msg) buffer overflow"},
      {0x2000, "(jam) absent JHR"},
      {0x2001, "(jam) absent JDX"},
      {0x2002, "(jam) absent JDT"},
      {0x2003, "(jam) can't open JHR"},
      {0x2004, "(jam) can't open JDX"},
      {0x2005, "(jam) can't open JDT"},
      {0x2006, "(jam) stream problems"},
      {0x2007, "(jam) wrong header location"},
      {0x2008, "(jam) wrong data location"},
      {0x2009, "(jam) unknown subfield"},
      {0x200A, "(jam) can't create JHR"},
      {0x200B, "(jam) can't create JDX"},
      {0x200C, "(jam) can't create JDT"},
      {0x200D, "(jam) absent JLR"},
      {0x200E, "(jam) can't open JLR"},
      {0x200F, "(jam) can't create JLR"},
      {0x2010, "(jam) base is locked by another program"},
      {0x2011, "(jam) incomplete base"},
      {0x2012, "(jam) base file is not a regular file"},
      {0x3000, "(sq) absent SQD"},
      {0x3001, "(sq) absent SQI"},
      {0x3002, "(sq) can't open SQD"},
      {0x3003, "(sq) can't open SQI"},
      {0x3004, "(sq) index problems"},
      {0x3005, "(sq) unsupported"},
      {0x3006, "(sq) msg is not exists"},
      {0x3007, "(sq) grunged frame"},
      {0x3008, "(sq) data problems"},
      {0x3009, "(sq) can't create SQD"},
      {0x300A, "(sq) can't create SQI"},
      {0x300B, "(sq) base header problems"},
      {0x300C, "(sq) base is locked by another program"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorText(c.code), c.text) << "code 0x" << std::hex << c.code;
  }
  // These two tie the named constants to their texts, which the numeric table above can't do.
  EXPECT_EQ(ErrorText(kErrMsgAlreadyClosed), "(msg) already closed");
  EXPECT_EQ(ErrorText(kErrSqBaseHeader), "(sq) base header problems");
}

// An unlisted code gives "error #" and the code in signed decimal: 0x0103, one past the last
// listed open error, is 256 + 3 and so "error #259".
TEST(ErrorTextTest, UnlistedCodesGiveTheNumber) {
  struct Case {
    int32_t code;
    const char* text;
  };
  // INT32_MIN has no positive counterpart in 32 bits, so a conversion that negates the code first
  // would fail on it.
  const Case cases[] = {
      {5, "error #5"},
      {-1, "error #-1"},
      {0x0103, "error #259"},
      {0x1005, "error #4101"},
      {0x2013, "error #8211"},
      {0x300D, "error #12301"},
      {INT32_MIN, "error #-2147483648"},
      {INT32_MAX, "error #2147483647"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorText(c.code), c.text);
}

}  // namespace
}  // namespace kw

// The one table from library error code to text.
#include "msgbase/errors.h"

#include <string_view>

#include "msgbase/text.h"

namespace kw {

namespace {

// Turns a numeric error code into readable text by searching a constant table from the top, with a
// numeric fallback for codes that have no row. Each row pairs a code with its message, and the
// lookup hands out a copy, so callers never hold a reference into the table.
struct ErrorEntry {
  int32_t code;
  // Views a string literal, which lives as long as the program, so a row owns nothing and the
  // table can be constexpr.
  std::string_view text;
};

// Rows are matched by code, not by position, so gaps in the numbering need no filler. A code added
// to the enum without a row here still compiles and gets the numeric text.
constexpr ErrorEntry kErrorTexts[] = {
    {kErrNone, "no error"},
    {kErrOpenUnrecognizedId, "(open) unrecognized ID"},
    {kErrOpenSharing, "(open) sharing violation"},
    {kErrOpenSharingExpired, "(open) sharing violation, attempts expired"},
    {kErrMsgWrongPath, "(msg) wrong path"},
    {kErrMsgNotFound, "(msg) msg not found"},
    {kErrMsgCreateStream, "(msg) unable to create stream"},
    {kErrMsgAlreadyClosed, "(msg) already closed"},
    {kErrMsgBufferOverflow, "(msg) buffer overflow"},
    {kErrMsgReadFile, "(msg) can't read message file"},
    {kErrMsgWriteFile, "(msg) can't write message file"},
    {kErrMsgLastRead, "(msg) can't use lastread"},
    {kErrJamAbsentJhr, "(jam) absent JHR"},
    {kErrJamAbsentJdx, "(jam) absent JDX"},
    {kErrJamAbsentJdt, "(jam) absent JDT"},
    {kErrJamOpenJhr, "(jam) can't open JHR"},
    {kErrJamOpenJdx, "(jam) can't open JDX"},
    {kErrJamOpenJdt, "(jam) can't open JDT"},
    {kErrJamStream, "(jam) stream problems"},
    {kErrJamHeaderLocation, "(jam) wrong header location"},
    {kErrJamDataLocation, "(jam) wrong data location"},
    {kErrJamUnknownSubfield, "(jam) unknown subfield"},
    {kErrJamCreateJhr, "(jam) can't create JHR"},
    {kErrJamCreateJdx, "(jam) can't create JDX"},
    {kErrJamCreateJdt, "(jam) can't create JDT"},
    {kErrJamAbsentJlr, "(jam) absent JLR"},
    {kErrJamOpenJlr, "(jam) can't open JLR"},
    {kErrJamCreateJlr, "(jam) can't create JLR"},
    {kErrJamLocked, "(jam) base is locked by another program"},
    {kErrJamIncomplete, "(jam) incomplete base"},
    {kErrJamNotRegular, "(jam) base file is not a regular file"},
    {kErrSqAbsentSqd, "(sq) absent SQD"},
    {kErrSqAbsentSqi, "(sq) absent SQI"},
    {kErrSqOpenSqd, "(sq) can't open SQD"},
    {kErrSqOpenSqi, "(sq) can't open SQI"},
    {kErrSqIndex, "(sq) index problems"},
    {kErrSqUnsupported, "(sq) unsupported"},
    {kErrSqMsgNotExists, "(sq) msg is not exists"},
    {kErrSqGrungedFrame, "(sq) grunged frame"},
    {kErrSqData, "(sq) data problems"},
    {kErrSqCreateSqd, "(sq) can't create SQD"},
    {kErrSqCreateSqi, "(sq) can't create SQI"},
    {kErrSqBaseHeader, "(sq) base header problems"},
    {kErrSqLocked, "(sq) base is locked by another program"},
};

}  // namespace

// The result is never empty: even kErrNone gives "no error", so test the code itself to detect
// success.
std::string ErrorText(int32_t code) {
  for (const ErrorEntry& entry : kErrorTexts) {
    if (entry.code == code) return std::string(entry.text);
  }
  // The number is decimal although the enum is written in hex: 0x1005, which has no row, gives
  // "error #4101".
  return "error #" + IntToStr(code);
}

}  // namespace kw

// Library error codes and their texts. Codes are grouped: 0x0100 opener,
// 0x1000 *.MSG base, 0x2000 JAM, 0x3000 Squish.
#pragma once

#include <cstdint>
#include <string>

namespace kw {

enum : int32_t {
  kErrNone = 0x0000,
  kErrOpenUnrecognizedId = 0x0100,
  kErrOpenSharing = 0x0101,
  kErrOpenSharingExpired = 0x0102,

  kErrMsgWrongPath = 0x1000,
  kErrMsgNotFound = 0x1001,
  kErrMsgCreateStream = 0x1002,
  kErrMsgAlreadyClosed = 0x1003,
  kErrMsgBufferOverflow = 0x1004,
  // A *.MSG message file that is there but could not be read (the cause is
  // the base's GetSysErrno), a store or delete that failed, and a lastread
  // file that could not be read or written.
  kErrMsgReadFile = 0x1006,
  kErrMsgWriteFile = 0x1007,
  kErrMsgLastRead = 0x1008,

  kErrJamAbsentJhr = 0x2000,
  kErrJamAbsentJdx = 0x2001,
  kErrJamAbsentJdt = 0x2002,
  kErrJamOpenJhr = 0x2003,
  kErrJamOpenJdx = 0x2004,
  kErrJamOpenJdt = 0x2005,
  kErrJamStream = 0x2006,
  kErrJamHeaderLocation = 0x2007,
  kErrJamDataLocation = 0x2008,
  kErrJamUnknownSubfield = 0x2009,
  kErrJamCreateJhr = 0x200A,
  kErrJamCreateJdx = 0x200B,
  kErrJamCreateJdt = 0x200C,
  kErrJamAbsentJlr = 0x200D,
  kErrJamOpenJlr = 0x200E,
  kErrJamCreateJlr = 0x200F,
  kErrJamLocked = 0x2010,
  kErrJamIncomplete = 0x2011,
  kErrJamNotRegular = 0x2012,

  kErrSqAbsentSqd = 0x3000,
  kErrSqAbsentSqi = 0x3001,
  kErrSqOpenSqd = 0x3002,
  kErrSqOpenSqi = 0x3003,
  kErrSqIndex = 0x3004,
  kErrSqUnsupported = 0x3005,
  kErrSqMsgNotExists = 0x3006,
  kErrSqGrungedFrame = 0x3007,
  kErrSqData = 0x3008,
  kErrSqCreateSqd = 0x3009,
  kErrSqCreateSqi = 0x300A,
  kErrSqBaseHeader = 0x300B,
  kErrSqLocked = 0x300C,
};

// The text of a listed code; "error #" and the code in decimal otherwise.
std::string ErrorText(int32_t code);

}  // namespace kw

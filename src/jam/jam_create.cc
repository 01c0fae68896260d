// JamBase::CreateBase: a new base's files made where no file stands, the
// header file last and under a temporary name, so that creating never
// empties, replaces or writes through an existing file.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "jam/jam_base.h"
#include "jam/jam_io.h"
#include "msgbase/errors.h"
#include "msgbase/fast_parse.h"
#include "msgbase/files.h"
#include "msgbase/le.h"
#include "platform/fs.h"

namespace kw {

namespace {

using namespace jam_detail;

// A name for a new header file beside the base, that no other creator picks:
// drawn afresh each time, so that processes forked from one another do not
// draw the same.
std::string TemporaryName(const std::string& final_name) {
  std::random_device rd;
  const uint64_t tag =
      (static_cast<uint64_t>(rd()) << 32 | rd()) ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(tag));
  return final_name + ".new-" + text;
}

}  // namespace

// Creating a base. The .jhr file marks a base as there: the header file is
// written whole under a name of its own beside the base, the other three
// files are made, empty, as new files that follow no link, and then the
// header file is put in place under its name by a rename that replaces
// nothing. So a creation cut
// off at any point leaves either no .jhr (no base) or a whole empty base.
//
// What an interrupted creation leaves, and how the next one treats it:
//  - .jdx, .jdt, .jlr present as empty ordinary files (no links) without a
//    .jhr: they hold no message, and the next creation takes them over as
//    they are;
//  - a file "<base>.jhr.new-<16 hex digits>": a header that never went in
//    place; no base file is ever read under that name, and it is left
//    alone (it may be another creator's, on its way in place).
// Anything else beside a missing .jhr (a file with bytes in it, a link, a
// FIFO or device) may be what is left of a real base: the creation is
// refused with "(jam) incomplete base" and nothing is touched. Where a .jhr
// is there already (another creator was first, a moment ago or long ago),
// the base is opened as it stands, and refused the same way when it is not
// whole.
bool JamBase::CreateBase(const std::string& path) {
  if (IsReadOnly()) return Refuse(kErrJamCreateJhr);
  if (header_file_) CloseBase();
  const std::string p = DottedPath(path);
  SetPath(p);
  (void)ForceDirs(ExtractDir(path));
  DropFiles();
  header_pos_ = -1;
  created_ = false;
  const std::string header_name = p + kExtHeader;
  if (Examine(header_name) != OnDisk::kAbsent) return OpenCreated(p);
  const std::string temp = TemporaryName(header_name);
  if (!WriteHeaderFile(temp) || !MakeEmptyFiles(p) || !PlaceHeaderFile(temp, header_name)) {
    (void)EraseFile(temp);
    // Another creator may have put its base in place meanwhile.
    if (Examine(header_name) != OnDisk::kAbsent) return OpenCreated(p);
    return false;
  }
  return OpenCreated(p);
}

// The base in place, opened; a base with a header file (or a link where it
// belongs) but without its other files is incomplete.
bool JamBase::OpenCreated(const std::string& p) {
  if (OpenBase(p)) return true;
  const int32_t code = GetError();
  if (code == kErrJamAbsentJhr || code == kErrJamAbsentJdx || code == kErrJamAbsentJdt)
    SetError(kErrJamIncomplete);
  SetPath(p);
  return false;
}

// The index, text and last-read files, each an empty ordinary file: made
// when absent, taken as they are when a creation cut off or running beside
// this one made them. Nothing is made unless all three may be.
bool JamBase::MakeEmptyFiles(const std::string& p) {
  static constexpr std::pair<const char*, int32_t> kFiles[] = {{kExtIndex, kErrJamCreateJdx},
                                                               {kExtText, kErrJamCreateJdt},
                                                               {kExtLastRead, kErrJamCreateJlr}};
  for (const auto& [ext, error] : kFiles) {
    if (Examine(p + ext) == OnDisk::kOther) return Refuse(kErrJamIncomplete);
  }
  for (const auto& [ext, error] : kFiles) {
    const std::string name = p + ext;
    if (Examine(name) == OnDisk::kEmptyFile) continue;
    auto f = NewExclusiveFileStream(name);
    if (f->Status() == StreamOk) continue;
    const int err = f->LastErrno();
    if (err == EEXIST && Examine(name) == OnDisk::kEmptyFile) continue;
    if (err == EEXIST) return Refuse(kErrJamIncomplete);
    SetError(error);
    SetSysErrno(err);
    return false;
  }
  return true;
}

// The header of an empty base, created now and numbered from 1, as the new
// file temp.
bool JamBase::WriteHeaderFile(const std::string& temp) {
  auto f = NewExclusiveFileStream(temp);
  if (f->Status() == StreamOk) {
    JamBaseHeader h;
    std::memcpy(h.Signature, kJamSignature, sizeof kJamSignature);
    DateTimeRec now;
    GetNow(now);
    h.DateCreated = static_cast<uint32_t>(DateTimeToUnix(now));
    h.PasswordCrc = 0xFFFFFFFF;
    h.BaseMsgNum = 1;
    uint8_t buf[JamBaseHeader::kSize];
    h.Encode(buf);
    f->Write(buf, sizeof buf);
    if (f->Status() == StreamOk) return true;
  }
  SetError(kErrJamCreateJhr);
  SetSysErrno(f->LastErrno());
  return false;
}

// temp renamed to the .jhr, replacing none; true also when another
// creator's .jhr was there first.
bool JamBase::PlaceHeaderFile(const std::string& temp, const std::string& header_name) {
  if (MoveFile(temp, header_name, /*replace=*/false)) return true;
  if (Examine(header_name) != OnDisk::kAbsent) return true;
  return Refuse(kErrJamCreateJhr);
}

}  // namespace kw

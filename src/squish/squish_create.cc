// SquishBase::CreateBase: a new base's files made where no file stands, so
// that creating never empties, replaces or writes through an existing file.
//
// - CreateBase never empties, replaces or writes through an existing file
//   (see CreateFiles): over a whole base it opens that base; over an
//   incomplete one it fails, nothing changed.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

#include "msgbase/errors.h"
#include "msgbase/files.h"
#include "platform/fs.h"
#include "squish/squish_base.h"

namespace kw {

bool SquishBase::CreateBase(const std::string& path) {
  if (IsReadOnly()) {
    SetError(kErrSqCreateSqd);
    return false;
  }
  if (IsOpen()) CloseBase();
  SetBaseName(path);
  ForceDirs(ExtractDir(path));
  if (CreateFiles()) {
    SetOpen(true);
    return true;
  }
  DropFiles();
  return false;
}

// Creating never empties, truncates or replaces a file, and never writes
// through a symbolic link. The base comes into being in this order:
//   1. the index file, created empty and exclusively (an empty index that is
//      already there is taken as it is: it holds no message);
//   2. the data file's header, written to a new file of a name of its own
//      in the same directory (Path + "sqd-new-" and a random number);
//   3. that file renamed to the data file's name, never replacing one.
// The data file is the mark that the base exists, and it appears whole, in
// one rename, after the index is there. A creation cut off anywhere leaves
// no base (at most an empty index file and a data file under its temporary
// name, 256 bytes that hold no message, which no later creation touches) or
// the whole empty base. The next creation goes on from an empty index alone.
// When the rename finds a data file in place, another program created the
// base meanwhile, and that base is opened; so is a whole base found at the
// start. A base found incomplete (an index with records but no data file, a
// data file without its index, a data file without a whole header) or with
// a file that is not an ordinary one is refused, nothing changed.
bool SquishBase::CreateFiles() {
  data_file_.reset();
  index_file_.reset();
  const std::string sqd = path_ + kSqExtData;
  const std::string sqi = path_ + kSqExtIndex;
  for (int round = 0; round < 8; ++round) {
    // The index is looked at first: it is made before the data file, and
    // records only ever follow the data file, so an index seen with records
    // and a data file seen missing after it is an incomplete base, not
    // another creator's work in progress.
    FileProbe index = ProbeFile(sqi, /*follow=*/false);
    const FileProbe data = ProbeFile(sqd, /*follow=*/false);
    if (data.kind == FileKind::kRegular && index.kind == FileKind::kAbsent)
      index = ProbeFile(sqi, /*follow=*/false);  // both made between the looks
    if (data.kind != FileKind::kAbsent && data.kind != FileKind::kRegular) {
      SetError(kErrSqCreateSqd);
      SetSysErrno(data.err);
      return false;
    }
    if (index.kind != FileKind::kAbsent && index.kind != FileKind::kRegular) {
      SetError(kErrSqCreateSqi);
      SetSysErrno(index.err);
      return false;
    }
    if (data.kind == FileKind::kRegular) {
      if (index.kind == FileKind::kAbsent) {
        SetError(kErrSqAbsentSqi);
        return false;
      }
      if (data.size < kSqBaseHeaderSize) {
        SetError(kErrSqBaseHeader);
        return false;
      }
      return OpenFiles();
    }
    if (index.kind == FileKind::kRegular && index.size != 0) {
      SetError(kErrSqAbsentSqd);
      return false;
    }
    if (index.kind == FileKind::kAbsent) {
      auto made = NewExclusiveFileStream(sqi);
      if (made->Status() != StreamOk) {
        if (made->LastErrno() == EEXIST) continue;  // made meanwhile: look again
        SetError(kErrSqCreateSqi);
        SetSysErrno(made->LastErrno());
        return false;
      }
    }
    int err = 0;
    const PlaceResult placed = PlaceDataFile(sqd, err);
    if (placed == PlaceResult::kFailed) {
      SetError(kErrSqCreateSqd);
      SetSysErrno(err);
      return false;
    }
    // Placed here or by another creator: either way the base is whole now.
  }
  SetError(kErrSqCreateSqd);
  return false;
}

// A number for a temporary name: random where the system gives randomness
// (std::random_device may throw, say without a free descriptor), else from
// the clock. A name that exists already is simply not taken, so the number
// needs no more than to differ from one creator to the next most of the time.
uint64_t SquishBase::TempNumber() {
  static uint64_t sequence = 0;
  uint64_t n =
      static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()) ^
      (++sequence * 0x9E3779B97F4A7C15ull);
  try {
    std::random_device random;
    n ^= (static_cast<uint64_t>(random()) << 32) ^ random();
  } catch (...) {
    // the clock and the sequence it is
  }
  return n;
}

// Steps 2 and 3 of the creation: the header in a file of its own, renamed to
// sqd without replacing anything. kTaken when another data file was there
// first; the temporary file is removed in every case but success.
SquishBase::PlaceResult SquishBase::PlaceDataFile(const std::string& sqd, int& err) {
  std::unique_ptr<FileStream> temp;
  std::string temp_name;
  for (int tries = 0; tries < 8; ++tries) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(TempNumber()));
    temp_name = path_ + kSqExtData + "-new-" + suffix;
    temp = NewExclusiveFileStream(temp_name);
    if (temp->Status() == StreamOk || temp->LastErrno() != EEXIST) break;
  }
  if (temp->Status() != StreamOk) {
    err = temp->LastErrno();
    return PlaceResult::kFailed;
  }
  base_hdr_ = SquishBaseHeader::NewBase(std::string_view(path_).substr(0, path_.size() - 1));
  base_hdr_.Encode(disk_hdr_.data());
  temp->Write(disk_hdr_.data(), SquishBaseHeader::kSize);
  temp->Flush();
  const bool written = temp->Status() == StreamOk;
  err = temp->LastErrno();
  temp.reset();
  int remove_err = 0;
  if (!written) {
    (void)platform::RemoveFile(temp_name, remove_err);
    return PlaceResult::kFailed;
  }
  if (platform::RenameFile(temp_name, sqd, /*replace=*/false, err)) return PlaceResult::kPlaced;
  (void)platform::RemoveFile(temp_name, remove_err);
  if (err == EEXIST) return PlaceResult::kTaken;
  return PlaceResult::kFailed;
}

}  // namespace kw

// Tests of FileStream, MemoryStream and the generic copy between streams.
#include "msgbase/stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "test_files.h"

namespace kw {
namespace {

// Byte i is (i * 131 + seed * 7 + i / 251) modulo 256. The first term alone would repeat every 256
// bytes; adding i / 251 breaks that, so data that lands 256 or 8192 bytes away from its place
// shows up in a comparison. With seed 1, byte 0 is 7, byte 1 is 138 and byte 256 is 8. Another
// seed gives other content of the same length.
std::string Pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return s;
}

// Callers that check a failed read fill the buffer with 0xAA beforehand, so a byte the stream left
// untouched makes this return false. An empty vector counts as all zero.
bool AllZero(const std::vector<uint8_t>& v) {
  for (uint8_t b : v) {
    if (b != 0) return false;
  }
  return true;
}

// ---- FileStream

TEST(FileStreamTest, AccessValueOtherThanOneTwoFourEightGivesNull) {
  kwtest::TempDir dir;
  const std::string path = dir / "f.bin";
  // The access part has to be exactly 1, 2, 4 or 8. 0x2003 is refused because its low digit is 3
  // and 0x4000 because its low digit is 0, while 0x2001 and 0x4008 in the next loop pass: the
  // higher bits do not make up for a bad access value.
  for (uint32_t mode : {0x00u, 0x03u, 0x05u, 0x10u, 0x2003u, 0x4000u, 0xFFu}) {
    EXPECT_EQ(NewFileStream(mode, path), nullptr) << std::hex << mode;
  }
  // A bad mode must be turned down before the path is touched; otherwise a file would already
  // exist here.
  EXPECT_FALSE(kwtest::FileExists(path));
  // The order matters: nothing exists at the path yet, so the first mode, 0x0001, has to create
  // the file that the later ones open.
  for (uint32_t mode : {0x0001u, 0x2001u, 0x2002u, 0x0004u, 0x2004u, 0x4008u}) {
    auto s = NewFileStream(mode, path);
    ASSERT_NE(s, nullptr) << std::hex << mode;
    EXPECT_EQ(s->Status(), StreamOk) << std::hex << mode;
    EXPECT_EQ(s->Mode(), mode);
    EXPECT_EQ(s->Name(), path);
  }
}

// A failed open still yields a stream object, not null, so callers have to look at Status. While
// the status is set, reads zero the caller's buffer, the getters return -1, and the first error
// code is kept.
TEST(FileStreamTest, MissingFileFailsOpenAndStaysDeadAfterReset) {
  kwtest::TempDir dir;
  const std::string path = dir / "missing.bin";
  for (uint32_t mode : {uint32_t{OpenReadWrite}, uint32_t{OpenRead}, OpenWrite | ShareDenyWrite}) {
    auto s = NewFileStream(mode, path);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Status(), StreamInitError);
    EXPECT_EQ(s->LastErrno(), ENOENT);
    std::vector<uint8_t> buf(190, 0xAA);
    s->Read(buf.data(), 190);
    EXPECT_TRUE(AllZero(buf));
    EXPECT_EQ(s->GetSize(), -1);
    EXPECT_EQ(s->GetPos(), -1);
    EXPECT_EQ(s->Status(), StreamInitError);

    // Reset clears the status but does not try the open again. There is still no file behind the
    // stream, so the next operation fails, now with StreamError in place of StreamInitError.
    s->Reset();
    EXPECT_EQ(s->Status(), StreamOk);
    buf.assign(190, 0xAA);
    s->Read(buf.data(), 190);
    EXPECT_EQ(s->Status(), StreamError);
    EXPECT_TRUE(AllZero(buf));
    // Each getter needs its own Reset: with a status already set it would return -1 anyway, and
    // the check would not show that the getter itself raises StreamError.
    s->Reset();
    EXPECT_EQ(s->GetSize(), -1);
    EXPECT_EQ(s->Status(), StreamError);
    s->Reset();
    EXPECT_EQ(s->GetPos(), -1);
    EXPECT_EQ(s->Status(), StreamError);
  }
  EXPECT_FALSE(kwtest::FileExists(path));
}

// A read is all or nothing for the caller. Of the 190 bytes asked for, 100 exist, yet the whole
// buffer becomes zeros, including the part the file could have filled.
TEST(FileStreamTest, ShortReadZeroFillsAndIsStickyUntilReset) {
  kwtest::TempDir dir;
  const std::string path = dir / "short.bin";
  ASSERT_TRUE(kwtest::WriteFile(path, Pattern(100)));
  auto s = NewFileStream(OpenRead | ShareDenyWrite, path);
  ASSERT_EQ(s->Status(), StreamOk);
  std::vector<uint8_t> buf(190, 0xAA);
  s->Read(buf.data(), 190);
  EXPECT_EQ(s->Status(), StreamReadError);
  EXPECT_TRUE(AllZero(buf));
  EXPECT_EQ(s->GetPos(), -1);
  EXPECT_EQ(s->GetSize(), -1);
  s->Seek(0);  // ignored while the status is set
  s->Reset();
  // The short read did consume the 100 bytes that were there. Had the Seek(0) before Reset been
  // carried out, the position would be 0 instead.
  EXPECT_EQ(s->GetPos(), 100);
  EXPECT_EQ(s->GetSize(), 100);
  EXPECT_EQ(s->GetPos(), 100);  // GetSize leaves the position alone
}

// One stream goes through all operations in turn, so each step relies on the position and size the
// step before it left. The expected numbers change if a step is moved.
TEST(FileStreamTest, CreateWriteSeekReadTruncate) {
  kwtest::TempDir dir;
  const std::string path = dir / "rw.bin";
  ASSERT_TRUE(kwtest::WriteFile(path, std::string(5000, 'x')));
  auto s = NewFileStream(OpenCreate, path);
  ASSERT_EQ(s->Status(), StreamOk);
  EXPECT_EQ(s->GetSize(), 0);  // an existing file is truncated

  const std::string data = Pattern(3000);
  s->Write(data.data(), 3000);
  EXPECT_EQ(s->GetPos(), 3000);
  EXPECT_EQ(s->GetSize(), 3000);

  // A negative target is taken as 0 and is no error; the read that follows depends on starting at
  // the first byte.
  s->Seek(-7);
  EXPECT_EQ(s->GetPos(), 0);
  std::string back(3000, '\0');
  s->Read(back.data(), 3000);
  EXPECT_EQ(back, data);

  // Past the end: the gap reads as zeros.
  s->Seek(4000);
  s->Write("AB", 2);
  EXPECT_EQ(s->GetSize(), 4002);
  // Bytes 3000 to 3999 were skipped by the seek to 4000 and never written, so they form the gap
  // between the old end and "AB".
  s->Seek(3000);
  std::string gap(1000, 'q');
  s->Read(gap.data(), 1000);
  EXPECT_EQ(gap, std::string(1000, '\0'));

  // Truncate takes no length: it cuts at the current position, so the Seek decides the new size.
  // The position itself stays at 1234.
  s->Seek(1234);
  s->Truncate();
  EXPECT_EQ(s->GetSize(), 1234);
  EXPECT_EQ(s->GetPos(), 1234);
  EXPECT_EQ(s->Status(), StreamOk);
  // The stream is destroyed first so that the file is compared in its final, closed state.
  s.reset();
  EXPECT_EQ(kwtest::ReadFile(path), data.substr(0, 1234));
}

TEST(FileStreamTest, ReadOnlyOpenNeverChangesTheFile) {
  kwtest::TempDir dir;
  const std::string path = dir / "ro.bin";
  ASSERT_TRUE(kwtest::WriteFile(path, Pattern(300)));
  // Both the file and its directory lose their write permission, so changing the content as well
  // as adding or removing an entry would be refused. The snapshot is taken after these calls,
  // because the mode changes are the test's own doing.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  const auto before = kwtest::SnapshotDir(dir.path());

  auto s = NewFileStream(OpenRead | ShareDenyNone, path);
  ASSERT_EQ(s->Status(), StreamOk);
  std::string head(10, '\0');
  s->Read(head.data(), 10);
  EXPECT_EQ(head, Pattern(300).substr(0, 10));
  s->Write("zz", 2);
  EXPECT_EQ(s->Status(), StreamError);
  // EBADF is what POSIX gives for a write to a descriptor opened for reading only. The refusal
  // comes from the descriptor at the time of the write, not from the open.
  EXPECT_EQ(s->LastErrno(), EBADF);
  // Without this Reset, Truncate would be skipped as a call on a failed stream, and the
  // StreamError seen below would be the one left by Write.
  s->Reset();
  s->Seek(0);
  s->Truncate();
  EXPECT_EQ(s->Status(), StreamError);
  s.reset();

  // Root is not held back by permission bits, so the open for writing would succeed there and
  // EACCES can be expected only for other users.
  if (::geteuid() != 0) {
    auto w = NewFileStream(OpenReadWrite, path);
    EXPECT_EQ(w->Status(), StreamInitError);
    EXPECT_EQ(w->LastErrno(), EACCES);
  }
  EXPECT_EQ(kwtest::SnapshotDir(dir.path()), before);
}

// Once a status is set, calls that would change the file are dropped until Reset. This protects
// data: had the Seek worked and the Write gone through, the file would start with "XXXX".
TEST(FileStreamTest, FailedOperationsAreStickyUntilReset) {
  kwtest::TempDir dir;
  const std::string path = dir / "sticky.bin";
  ASSERT_TRUE(kwtest::WriteFile(path, "0123456789"));
  auto s = NewFileStream(OpenReadWrite, path);
  char buf[20];
  // Asking for 20 bytes of a 10-byte file is the simplest way to put a stream that can also write
  // into the failed state.
  s->Read(buf, 20);
  ASSERT_EQ(s->Status(), StreamReadError);
  s->Seek(0);
  s->Write("XXXX", 4);
  s->Truncate();
  EXPECT_EQ(s->Status(), StreamReadError);
  EXPECT_EQ(kwtest::ReadFile(path), "0123456789");
  s->Reset();
  s->Seek(2);
  s->Write("ab", 2);
  EXPECT_EQ(s->Status(), StreamOk);
  // The file is read while the stream is still open, so Write has to pass its bytes on at once;
  // holding them back until the stream closes would fail here.
  EXPECT_EQ(kwtest::ReadFile(path), "01ab456789");
}

TEST(FileStreamTest, OpeningADirectoryOrAFifoNeitherWorksAsFileNorHangs) {
  kwtest::TempDir dir;
  // On POSIX systems a plain read-only open of a directory can succeed, so the stream must look at
  // what it opened to report EISDIR at this point.
  auto d = NewFileStream(OpenRead, dir.path());
  EXPECT_EQ(d->Status(), StreamInitError);
  EXPECT_EQ(d->LastErrno(), EISDIR);

  const std::string fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto f = NewFileStream(OpenRead, fifo);  // no writer: must not block
  // A read-only open of a FIFO normally waits for a writer, so returning at all is part of what is
  // tested. With no writer the read finds end of file at once, which counts as a short read and
  // zeroes the buffer.
  ASSERT_EQ(f->Status(), StreamOk);
  char buf[4] = {1, 2, 3, 4};
  f->Read(buf, 4);
  EXPECT_EQ(f->Status(), StreamReadError);
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
}

TEST(FileStreamTest, NamesAreFoundInAnyLetterCaseAndWithBackslashes) {
  kwtest::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "Area").c_str(), 0777), 0);
  ASSERT_TRUE(kwtest::WriteFile(dir / "Area/base.jhr", "JAM"));

  // Both parts of the path differ in case from what is on disk, and the separator is a backslash,
  // so every component has to be matched, not just the last one.
  auto s = NewFileStream(OpenRead, dir / "AREA\\BASE.JHR");
  ASSERT_EQ(s->Status(), StreamOk);
  char buf[3];
  s->Read(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "JAM");
  // Name gives back the text the caller passed, not the spelling found on disk.
  EXPECT_EQ(s->Name(), dir / "AREA\\BASE.JHR");

  // Creating a name that exists in another case reuses that file.
  auto c = NewFileStream(OpenCreate | ShareDenyWrite, dir / "area/BASE.JHR");
  ASSERT_EQ(c->Status(), StreamOk);
  c->Write("new", 3);
  c.reset();
  EXPECT_EQ(kwtest::ReadFile(dir / "Area/base.jhr"), "new");
  // This needs a file system that tells letter case apart; on one that does not, the upper-case
  // name would find the existing file.
  EXPECT_FALSE(kwtest::FileExists(dir / "Area/BASE.JHR"));

  // A new file takes the case the caller names.
  auto n = NewFileStream(OpenCreate, dir / "area/BASE.JDX");
  ASSERT_EQ(n->Status(), StreamOk);
  n.reset();
  // The directory is found as "Area" although the caller wrote "area"; only the new last component
  // keeps the caller's spelling.
  EXPECT_TRUE(kwtest::FileExists(dir / "Area/BASE.JDX"));
}

TEST(FileStreamTest, CreatedFilesGetMode0666LessUmask) {
  kwtest::TempDir dir;
  // The umask belongs to the whole process, so it is put back right after the open and before any
  // ASSERT can leave the test. 0666 without the bits of 022 is 0644.
  const mode_t old = ::umask(022);
  auto s = NewFileStream(OpenCreate, dir / "m.bin");
  ::umask(old);
  ASSERT_EQ(s->Status(), StreamOk);
  struct stat st;
  ASSERT_EQ(::stat((dir / "m.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// ---- CopyFrom

// A read window of the given size for the streams a test opens.
class WindowSize {
 public:
  // The size has to be set before the stream is opened, so tests declare this object ahead of
  // their NewFileStream call.
  explicit WindowSize(std::size_t bytes) { SetReadWindowForTesting(bytes); }
  // Passing 0 brings back the default size. Doing it in the destructor covers the early return of
  // a failed ASSERT, which would otherwise leave a small window to later tests.
  ~WindowSize() { SetReadWindowForTesting(0); }
  // A copy would reset the window when it is destroyed, while the first object is still in use.
  WindowSize(const WindowSize&) = delete;
  WindowSize& operator=(const WindowSize&) = delete;
};

// View against a plain copy of the file: random seeks, reads and views with
// windows smaller than, equal to and larger than the file, views that fit
// the window and ones that do not, at and across the window's edges and the
// file's end. A view either hands out exactly the bytes Read would give and
// moves the position as Read does, or changes nothing at all.
TEST(FileStreamViewTest, ViewsGiveTheFileBytesOrChangeNothing) {
  kwtest::TempDir dir;
  const std::string path = dir / "view.bin";
  const std::string file = Pattern(20000, 5);
  ASSERT_TRUE(kwtest::WriteFile(path, file));
  // The fixed seed makes every run use the same operations, so the window and op number in a
  // failure trace can be reproduced.
  std::mt19937 rng(77);
  for (const std::size_t window : {std::size_t{1}, std::size_t{7}, std::size_t{4096},
                                   std::size_t{5000}, std::size_t{20000}, std::size_t{0}}) {
    const WindowSize size(window);
    // Window 0 stands for the default, whose limit is 64 KiB and so larger than the 20000-byte
    // file. There only the file's end can refuse a view; with window 7 a view of 8 bytes must fail
    // anywhere.
    const std::size_t limit = window == 0 ? 64 * 1024 : window;
    auto s = NewFileStream(OpenRead | ShareDenyWrite, path);
    ASSERT_EQ(s->Status(), StreamOk);
    int64_t pos = 0;
    for (int op = 0; op < 3000; ++op) {
      SCOPED_TRACE(testing::Message() << "window " << window << ", op " << op << ", at " << pos);
      // Of the eight values, 0 seeks, 1 reads and the other six ask for a view, so views run from
      // many different window states.
      const unsigned what = rng() % 8;
      if (what == 0) {
        // The + 1 lets the position land on the end of the file itself, where a view of 0 bytes
        // still succeeds and one of 1 byte does not.
        pos = static_cast<int64_t>(rng() % (file.size() + 1));
        s->Seek64(pos);
        continue;
      }
      if (what == 1) {
        const auto n = static_cast<uint16_t>(rng() % 300);
        if (pos + n > static_cast<int64_t>(file.size())) continue;  // a failing read ends it
        std::string got(n, '\0');
        s->Read(got.data(), n);
        ASSERT_EQ(got, file.substr(static_cast<std::size_t>(pos), n));
        pos += n;
        continue;
      }
      // Half of the lengths stay below 64 and half range up to 5999, so small windows see views
      // that fit as well as ones that do not, and the 5000-byte window is exceeded too.
      const std::size_t n = rng() % 2 == 0 ? rng() % 64 : rng() % 6000;
      const char* p = nullptr;
      const bool fits = pos + static_cast<int64_t>(n) <= static_cast<int64_t>(file.size());
      const bool ok = s->View(n, p);
      ASSERT_EQ(ok, fits && n <= limit);
      if (ok) {
        ASSERT_EQ(std::string(p, n), file.substr(static_cast<std::size_t>(pos), n));
        pos += static_cast<int64_t>(n);
      }
      // A refused view must leave status and position alone; these checks run after both outcomes,
      // so a caller can fall back to Read from the same place.
      ASSERT_EQ(s->Status(), StreamOk);
      ASSERT_EQ(s->GetPos64(), pos);
    }
  }
}

TEST(FileStreamViewTest, NoViewOfAFailedUnbufferedOrShrunkenStream) {
  kwtest::TempDir dir;
  const std::string path = dir / "view.bin";
  const std::string file = Pattern(3000, 2);
  ASSERT_TRUE(kwtest::WriteFile(path, file));
  const char* p = nullptr;
  {
    // A failed stream: no view, and the failure stays.
    auto s = NewFileStream(OpenRead | ShareDenyWrite, path);
    std::vector<uint8_t> buf(4000);
    s->Read(buf.data(), 4000);
    ASSERT_EQ(s->Status(), StreamReadError);
    // Even an empty view is refused on a failed stream, unlike on a healthy one.
    EXPECT_FALSE(s->View(0, p));
    EXPECT_FALSE(s->View(10, p));
    EXPECT_EQ(s->Status(), StreamReadError);
  }
  {
    // A stream opened for writing reads without a window.
    auto s = NewFileStream(OpenReadWrite | ShareDenyWrite, path);
    ASSERT_EQ(s->Status(), StreamOk);
    EXPECT_FALSE(s->View(10, p));
    EXPECT_EQ(s->GetPos(), 0);
  }
  {
    // The file shrinks after the open, before the window holds its end: the
    // view fails with nothing changed, and Read then reports the short read.
    const WindowSize size(1000);
    auto s = NewFileStream(OpenRead | ShareDenyWrite, path);
    ASSERT_TRUE(s->View(100, p));
    EXPECT_EQ(std::string(p, 100), file.substr(0, 100));
    // The cut goes through the path, behind the stream's back, so whatever size the stream learned
    // at the open no longer holds.
    ASSERT_EQ(truncate(path.c_str(), 2000), 0);
    s->Seek(1500);
    // 800 bytes fit the window of 1000, and 1500 + 800 = 2300 lies inside the original 3000 bytes.
    // Only the new end at 2000, which leaves 500 bytes, can make this view fail.
    EXPECT_FALSE(s->View(800, p));
    EXPECT_EQ(s->Status(), StreamOk);
    EXPECT_EQ(s->GetPos(), 1500);
    std::vector<uint8_t> buf(800, 0xAA);
    s->Read(buf.data(), 800);
    EXPECT_EQ(s->Status(), StreamReadError);
    EXPECT_TRUE(AllZero(buf));
  }
}

TEST(CopyFromTest, FileToFileInPiecesAndFailingSourceGivesZeros) {
  kwtest::TempDir dir;
  const std::string data = Pattern(3000, 3);
  ASSERT_TRUE(kwtest::WriteFile(dir / "src.bin", data));
  auto src = NewFileStream(OpenRead, dir / "src.bin");
  auto dst = NewFileStream(OpenCreate, dir / "dst.bin");
  src->Seek(100);
  dst->Write("H", 1);
  // The copy starts at both current positions and moves both: the source from 100 to 2600, the
  // target from 1 to 2501.
  dst->CopyFrom(*src, 2500);
  EXPECT_EQ(src->GetPos(), 2600);
  EXPECT_EQ(dst->GetPos(), 2501);

  // The source runs dry after 400 bytes: every later piece is zeros, and the
  // short piece itself is zeros as well.
  dst->CopyFrom(*src, 2048);
  EXPECT_EQ(src->Status(), StreamReadError);
  // A source that fails does not fail the target, which still receives the full count. A caller
  // has to check the source's status to learn that the zeros are not data.
  EXPECT_EQ(dst->Status(), StreamOk);
  dst.reset();
  EXPECT_EQ(kwtest::ReadFile(dir / "dst.bin"),
            "H" + data.substr(100, 2500) + std::string(2048, '\0'));
}

TEST(CopyFromTest, CountZeroOrNegativeChangesNothing) {
  kwtest::TempDir dir;
  ASSERT_TRUE(kwtest::WriteFile(dir / "src.bin", Pattern(50)));
  auto src = NewFileStream(OpenRead, dir / "src.bin");
  src->Seek(10);
  auto mem = NewMemoryStream();
  // Seeking past the end allocates nothing by itself. If an empty copy were passed on as an empty
  // write, it would grow the stream to 24576 bytes, so the position of 20000 makes the difference
  // visible.
  mem->Seek(20000);
  for (int32_t count : {0, -1, INT32_MIN}) {
    mem->CopyFrom(*src, count);
    EXPECT_EQ(mem->Capacity(), 0);
    EXPECT_EQ(mem->Size(), 0);
    EXPECT_EQ(mem->Position(), 20000);
    EXPECT_EQ(mem->BlockCount(), 1);
    EXPECT_EQ(src->GetPos(), 10);
  }
}

TEST(CopyFromTest, FileToMemoryAndBack) {
  kwtest::TempDir dir;
  const std::string data = Pattern(20000, 5);
  ASSERT_TRUE(kwtest::WriteFile(dir / "src.bin", data));
  auto src = NewFileStream(OpenRead, dir / "src.bin");
  auto mem = NewMemoryStream();
  mem->Seek(100);
  mem->CopyFrom(*src, 20000);
  EXPECT_EQ(mem->Size(), 20100);
  // The end at 20100 lies in the third block of 8192 bytes, hence 3 * 8192. The first 100 bytes
  // were skipped by the Seek and come back as zeros in the file below.
  EXPECT_EQ(mem->Capacity(), 24576);
  EXPECT_EQ(mem->GetPos(), 20100);

  auto dst = NewFileStream(OpenCreate, dir / "dst.bin");
  mem->Seek(0);
  dst->CopyFrom(*mem, mem->GetSize());
  dst.reset();
  EXPECT_EQ(kwtest::ReadFile(dir / "dst.bin"), std::string(100, '\0') + data);
}

// Transfers longer than one call moves, in pieces of the default size and of
// a record-multiple size; the file runs dry inside the last piece, which
// reads as zeros, as one Read that long would.
TEST(FullTransferTest, LongTransfersRoundTripAndAShortPieceReadsAsZeros) {
  kwtest::TempDir dir;
  // The length is no multiple of 65520 or 1000, so with those sizes the last piece is a partial
  // one.
  const std::string data = Pattern(200001, 9);
  for (std::size_t piece : {kMaxTransfer, std::size_t{65520}, std::size_t{1000}}) {
    SCOPED_TRACE(piece);
    auto out = NewFileStream(OpenCreate, dir / "big.bin");
    WriteFully(*out, data.data(), data.size(), piece);
    // A transfer of no bytes must leave position and status as they were, which the next two
    // checks confirm.
    WriteFully(*out, data.data(), 0, piece);
    EXPECT_EQ(out->Status(), StreamOk);
    EXPECT_EQ(out->GetPos64(), static_cast<int64_t>(data.size()));
    out.reset();
    EXPECT_EQ(kwtest::ReadFile(dir / "big.bin"), data);

    auto in = NewFileStream(OpenRead, dir / "big.bin");
    std::string back(data.size(), 'x');
    ReadFully(*in, back.data(), back.size(), piece);
    EXPECT_EQ(in->Status(), StreamOk);
    EXPECT_EQ(back, data);

    // Asking for more than the file holds: the pieces before the end read
    // whole, the one the end falls in gives zeros and the stream fails.
    in->Seek(0);
    std::string over(data.size() + 10, 'x');
    ReadFully(*in, over.data(), over.size(), piece);
    EXPECT_EQ(in->Status(), StreamReadError);
    // Rounds down to the pieces that lie fully inside the file. For 65520 that is 3 * 65520 =
    // 196560, so the 3441 real bytes after it are given as zeros too; for 1000 it is 200000, and
    // one real byte is lost that way.
    const std::size_t whole = data.size() / piece * piece;
    EXPECT_EQ(over.substr(0, whole), data.substr(0, whole));
    EXPECT_EQ(over.substr(whole), std::string(over.size() - whole, '\0'));
  }
}

// ---- MemoryStream

std::vector<int32_t> Blocks(const MemoryStream& m) {
  std::vector<int32_t> out;
  for (int i = 0; i < m.BlockCount(); ++i)
    out.push_back(m.BlockSize(i));
  return out;
}

TEST(MemoryStreamTest, FreshStream) {
  auto m = NewMemoryStream();
  EXPECT_EQ(m->Status(), StreamOk);
  EXPECT_EQ(m->Mode(), 0u);
  EXPECT_EQ(m->Name(), "");
  // A new stream already has one block, of size 0, so the block count is 1 while the capacity is
  // 0.
  EXPECT_EQ(Blocks(*m), std::vector<int32_t>{0});
  EXPECT_EQ(m->Capacity(), 0);
  EXPECT_EQ(m->GetSize(), 0);
  EXPECT_EQ(m->GetPos(), 0);
  // An index outside the chain gives -1, which cannot be mistaken for the 0 of an empty block.
  EXPECT_EQ(m->BlockSize(-1), -1);
  EXPECT_EQ(m->BlockSize(1), -1);
}

TEST(MemoryStreamTest, WritesGrowTheChainByTheCapacityRule) {
  struct Case {
    int32_t pos;
    int32_t count;
    int32_t capacity;
    int32_t size;
    std::vector<int32_t> blocks;
  };
  // When a write's end lies past the capacity, the new capacity is (end / 8192 + 1) * 8192. An end
  // of 8191 needs one block, but 8192 already gives two, and 100 + 10000 = 10100 gives 16384.
  const Case cases[] = {
      {0, 1, 8192, 1, {8192}},
      {0, 8191, 8192, 8191, {8192}},
      {0, 8192, 16384, 8192, {8192, 8192}},
      {100, 10000, 16384, 10100, {8192, 8192}},
      {0, 65535, 65536, 65535, {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192}},
      {30000, 0, 32768, 30000, {8192, 8192, 8192, 8192}},  // an empty write still grows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pos << "+" << c.count);
    auto m = NewMemoryStream();
    const std::string data = Pattern(static_cast<std::size_t>(c.count));
    m->Seek(c.pos);
    m->Write(data.data(), static_cast<uint16_t>(c.count));
    EXPECT_EQ(m->Capacity(), c.capacity);
    EXPECT_EQ(m->Size(), c.size);
    EXPECT_EQ(m->Position(), c.pos + c.count);
    EXPECT_EQ(Blocks(*m), c.blocks);

    std::string back(static_cast<std::size_t>(c.count), '\0');
    m->Seek(c.pos);
    m->Read(back.data(), static_cast<uint16_t>(c.count));
    EXPECT_EQ(back, data);
    // Everything before the written position was skipped, so it must read as zeros. The loop is
    // needed because a single Read takes a 16-bit count.
    std::string lead(static_cast<std::size_t>(c.pos), 'q');
    m->Seek(0);
    for (std::size_t off = 0; off < lead.size(); off += 65535) {
      const auto n = static_cast<uint16_t>(std::min<std::size_t>(65535, lead.size() - off));
      m->Read(lead.data() + off, n);
    }
    EXPECT_EQ(lead, std::string(lead.size(), '\0'));
  }
}

TEST(MemoryStreamTest, TruncateShrinksTheChain) {
  auto m = NewMemoryStream();
  const std::string data = Pattern(8192);
  m->Write(data.data(), 8192);
  m->Seek(0);
  m->Truncate();
  EXPECT_EQ(m->Size(), 0);
  EXPECT_EQ(m->Capacity(), 8192);
  // Truncating at 0 sets the capacity to (0 / 8192 + 1) * 8192, one block. The second block stays
  // in the chain with size 0, so BlockCount can exceed the blocks that hold capacity.
  EXPECT_EQ(Blocks(*m), (std::vector<int32_t>{8192, 0}));

  // 8192 bytes fit the capacity; one more reuses the emptied block.
  m->Write(data.data(), 8192);
  // The same write gave two blocks on the fresh stream. Growth starts only when the end is greater
  // than the capacity, and 8192 is not greater than 8192.
  EXPECT_EQ(Blocks(*m), (std::vector<int32_t>{8192, 0}));
  m->Write("+", 1);
  EXPECT_EQ(Blocks(*m), (std::vector<int32_t>{8192, 8192}));

  const std::string big = Pattern(20000);
  m->Seek(0);
  m->Write(big.data(), 20000);
  EXPECT_EQ(Blocks(*m), (std::vector<int32_t>{8192, 8192, 8192}));
  m->Seek(100);
  m->Truncate();
  EXPECT_EQ(m->Size(), 100);
  EXPECT_EQ(m->Capacity(), 8192);
  // Three blocks were in use, but a single emptied one remains after the cut, not two.
  EXPECT_EQ(Blocks(*m), (std::vector<int32_t>{8192, 0}));
  m->Seek(16384);
  m->Truncate();  // growing by Truncate
  EXPECT_EQ(m->Size(), 16384);
  EXPECT_EQ(m->Capacity(), 24576);
  EXPECT_EQ(Blocks(*m), (std::vector<int32_t>{8192, 8192, 8192}));
}

TEST(MemoryStreamTest, BytesPastTheEndReadAsZeros) {
  auto m = NewMemoryStream();
  // The temporary string lives until the end of the full expression, so its pointer is valid for
  // the whole Write.
  m->Write(std::string(100, '\xFF').data(), 100);
  m->Seek(50);
  // Bytes 50 to 99 held 0xFF before the cut. They lie inside the stream again once the write at
  // 200 extends it, and must then be zeros, not the old content.
  m->Truncate();
  m->Seek(200);
  m->Write("!", 1);
  EXPECT_EQ(m->Size(), 201);
  std::string back(201, 'q');
  m->Seek(0);
  m->Read(back.data(), 201);
  EXPECT_EQ(back, std::string(50, '\xFF') + std::string(150, '\0') + "!");
}

TEST(MemoryStreamTest, ReadIsBoundedByCapacityAndZeroFillsTheRest) {
  auto m = NewMemoryStream();
  m->Write("abc", 3);  // capacity 8192
  // Two bytes of capacity are left here although the stream holds only 3. Read advances through
  // capacity, not size, so the position ends at 8190 + 2 = 8192 and not at 8200.
  m->Seek(8190);
  std::string buf(10, 'q');
  m->Read(buf.data(), 10);
  EXPECT_EQ(buf, std::string(10, '\0'));
  EXPECT_EQ(m->Position(), 8192);
  m->Read(buf.data(), 10);  // at the end of the blocks: nothing to copy
  EXPECT_EQ(m->Position(), 8192);
}

TEST(MemoryStreamTest, OutlandishPositionsNeverTouchMemoryOutsideTheBlocks) {
  // INT32_MAX + 10 does not fit in 32 bits. INT32_MAX - 10 plus 10 does, but its capacity does
  // not; nor does that of the last value, whose end passes 2147475456, or 2^31 - 8192, so that
  // rounding up gives 2^31.
  const int32_t positions[] = {-1, -8192, INT32_MIN, INT32_MAX, INT32_MAX - 10, 2147475456 - 1};
  for (int32_t pos : positions) {
    SCOPED_TRACE(pos);
    auto m = NewMemoryStream();
    m->Write("abc", 3);
    m->Seek(pos);
    m->Write("0123456789", 10);
    // A write that cannot be placed changes nothing, not even the position, and reports no error
    // through these values.
    EXPECT_EQ(m->Capacity(), 8192);
    EXPECT_EQ(m->Size(), 3);
    EXPECT_EQ(m->Position(), pos);
    std::string buf(10, 'q');
    m->Read(buf.data(), 10);
    EXPECT_EQ(buf, std::string(10, '\0'));
    EXPECT_EQ(m->Position(), pos);
    // Source and target are the same stream here, so reading and writing share one position that
    // is out of range for both.
    m->CopyFrom(*m, 10);
    EXPECT_EQ(m->Size(), 3);
  }
  auto m = NewMemoryStream();
  m->Write("abc", 3);
  // Truncate treats a negative position as 0, while Seek keeps it as given.
  m->Seek(-5);
  m->Truncate();
  EXPECT_EQ(m->Size(), 0);
  EXPECT_EQ(m->Capacity(), 8192);
}

// Random writes, reads, seeks and truncates against a plain byte vector.
TEST(MemoryStreamTest, MatchesAPlainBufferOverRandomOperations) {
  std::mt19937 rng(12345);
  auto m = NewMemoryStream();
  std::string model;
  int32_t pos = 0;
  int32_t capacity = 0;
  // The same rule as in the table of write cases, computed on its own here so that the stream is
  // not checked against itself.
  auto round_up = [](int32_t n) { return (n / 8192 + 1) * 8192; };
  for (int step = 0; step < 3000; ++step) {
    // Ten values split into four for writes, three for reads, two for seeks and one for
    // truncation.
    const int op = static_cast<int>(rng() % 10);
    if (op < 4) {
      const auto count = static_cast<uint16_t>(rng() % 12000);
      const std::string data = Pattern(count, static_cast<unsigned>(step));
      m->Write(data.data(), count);
      const int32_t end = pos + count;
      // The capacity moves only when the end passes it, but the model follows even a write of 0
      // bytes: after a seek to 30000 on an empty stream such a write sets the size to 30000 and
      // the capacity to 32768.
      if (end > capacity) capacity = round_up(end);
      if (end > static_cast<int32_t>(model.size()))
        model.resize(static_cast<std::size_t>(end), '\0');
      model.replace(static_cast<std::size_t>(pos), count, data);
      pos = end;
    } else if (op < 7) {
      const auto count = static_cast<uint16_t>(rng() % 12000);
      std::string buf(count, 'q');
      m->Read(buf.data(), count);
      std::string want(count, '\0');
      // A seek may leave the position beyond the capacity, which makes capacity - pos negative;
      // the clamp to 0 then means nothing is read and the position stays.
      const int32_t avail = std::max(0, std::min<int32_t>(count, capacity - pos));
      // Between the model's end and the capacity the stream still advances but yields zeros, so
      // only the part below the model's size is taken from it.
      if (pos < static_cast<int32_t>(model.size())) {
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(avail),
                                             model.size() - static_cast<std::size_t>(pos));
        want.replace(0, n, model.substr(static_cast<std::size_t>(pos), n));
      }
      ASSERT_EQ(buf, want) << "step " << step;
      pos += avail;
    } else if (op < 9) {
      pos = static_cast<int32_t>(rng() % 50000);
      m->Seek(pos);
    } else {
      m->Truncate();
      model.resize(static_cast<std::size_t>(pos), '\0');
      // Unlike a write, a truncation sets the capacity in both directions, so it is assigned
      // without comparing.
      capacity = round_up(pos);
    }
    ASSERT_EQ(m->Position(), pos) << "step " << step;
    ASSERT_EQ(m->Size(), static_cast<int32_t>(model.size())) << "step " << step;
    ASSERT_EQ(m->Capacity(), capacity) << "step " << step;
    int32_t sum = 0;
    for (int i = 0; i < m->BlockCount(); ++i) {
      ASSERT_LE(m->BlockSize(i), MemoryStream::kBlockSize);
      sum += m->BlockSize(i);
    }
    // Emptied blocks add 0 to the sum, so this holds however many of them stay in the chain.
    ASSERT_EQ(sum, capacity) << "step " << step;
  }
}

}  // namespace
}  // namespace kw

// Shared pieces of the fuzz harnesses: splitting one fuzz input into the
// files of a base, a scratch directory per process for those files, and the
// walk that runs every reading operation of a MessageBase over an open base
// (with an optional round of writes on a read-write open).
//
// Input layout of the format harnesses: the first byte holds option bits,
// the rest is cut at every kSeparator into segments, one per file.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/address.h"
#include "msgbase/message_base.h"
#include "msgbase/stream.h"
#include "msgbase/text.h"
#include "opener/opener.h"

namespace kwfuzz {

inline constexpr std::string_view kSeparator = "|KW|SEP|";

// A broken rule is a finding: it aborts like a crash.
inline void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

// Option bits of the first input byte.
enum : uint8_t {
  kOptReadWrite = 0x01,   // open for reading and writing (else read-only)
  kOptWrites = 0x02,      // after the walk, store, rewrite and delete
  kOptUpperNames = 0x04,  // file names in upper case
};

inline std::vector<std::string_view> SplitSegments(std::string_view bytes) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t p = bytes.find(kSeparator);
    if (p == std::string_view::npos) {
      out.push_back(bytes);
      return out;
    }
    out.push_back(bytes.substr(0, p));
    bytes.remove_prefix(p + kSeparator.size());
  }
}

inline std::string JoinSegments(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out.append(kSeparator);
    out.append(parts[i]);
  }
  return out;
}

// A scratch directory for this process, emptied before every input. It lives
// on /dev/shm when that is writable (no disk traffic), else under $TMPDIR.
class Scratch {
 public:
  static Scratch& Get() {
    static Scratch s;
    return s;
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  void Clear() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    for (auto it = std::filesystem::directory_iterator(path_, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::error_code ec2;
      std::filesystem::remove_all(it->path(), ec2);
    }
  }

  bool Write(std::string_view name, std::string_view bytes) const {
    std::FILE* f = std::fopen((*this / name).c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
  }

 private:
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
    std::string tmpl = base + "/kwfuzz-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) std::abort();
    path_ = buf.data();
  }
  ~Scratch() {
    std::error_code ec;
    Clear();
    std::filesystem::remove(path_, ec);
  }
  std::string path_;
};

// More steps than any base a fuzz input can describe has messages: a walk
// that takes longer does not end.
inline constexpr int kMaxSteps = 200000;

inline void StepGuard(int& steps) {
  if (++steps > kMaxSteps) {
    std::fprintf(stderr, "navigation does not end\n");
    std::abort();
  }
}

inline constexpr uint32_t kAllAttrs[] = {
    kw::AttrPrivate,    kw::AttrCrash,        kw::AttrReceived,      kw::AttrSent,
    kw::AttrFileAttach, kw::AttrInTransit,    kw::AttrOrphan,        kw::AttrKillSent,
    kw::AttrLocal,      kw::AttrHold,         kw::AttrFileRequest,   kw::AttrReceiptRequest,
    kw::AttrIsReceipt,  kw::AttrAuditRequest, kw::AttrUpdateRequest, kw::AttrScanned,
    kw::AttrTypeLocal,  kw::AttrTypeEcho,     kw::AttrTypeNet,
};

inline void ReadHeaderFields(kw::MessageBase& b) {
  std::string s;
  kw::DateTimeRec dt;
  kw::FtnAddress orig, dest;
  b.GetFrom(s);
  b.GetTo(s);
  b.GetSubj(s);
  b.GetDateWritten(dt);
  b.GetDateArrived(dt);
  for (uint32_t attr : kAllAttrs)
    (void)b.TestAttr(attr);
  (void)b.IsRead();
  b.GetOrigAddr(orig);
  b.GetDestAddr(dest);
  b.GetAddrs(orig, dest);
}

inline void ReadWholeText(kw::MessageBase& b) {
  std::string line;
  (void)b.FindKludge("\x01MSGID:", line);
  (void)b.FindKludge("\x01TID:", line);
  char small[12];
  (void)b.FindKludgeP("\x01INTL", small, sizeof small);
  (void)b.FindKludgeP("\x01", small, 1);
  (void)b.KludgeEndPos();
  const int32_t size = b.GetTextSize();
  b.SeekText(0);
  int steps = 0;
  while (!b.TextEnd()) {
    StepGuard(steps);
    b.ReadLine(line);
  }
  b.SeekText(0);
  for (int i = 0; i < 4 && !b.TextEnd(); ++i)
    b.ReadLineP(small, static_cast<uint16_t>(3 * i));
  b.SeekText(size / 2);
  char chunk[64];
  b.ReadText(chunk, sizeof chunk);
  (void)b.GetTextPos();
}

// Loads the current message both ways and reads everything it offers.
inline void ReadCurrent(kw::MessageBase& b) {
  (void)b.GetMsgNum();
  if (b.OpenMsgHeader()) {
    ReadHeaderFields(b);
    (void)b.CloseMsg();
  }
  if (b.OpenMsg()) {
    ReadHeaderFields(b);
    ReadWholeText(b);
    (void)b.CloseMsg();
  }
}

// Every reading operation over an open base: counts, existence, last-read
// lookups, a forward walk that loads every message, a backward walk, and
// loads at numbers outside the base.
inline void WalkBase(kw::MessageBase& b) {
  const int32_t high = b.GetHighMsg();
  (void)b.GetMsgCount();
  const int32_t below = high == INT32_MIN ? high : high - 1;
  const int32_t above = high == INT32_MAX ? high : high + 1;
  const int32_t probes[] = {INT32_MIN, -1, 0, 1, 2, below, high, above, INT32_MAX};
  for (int32_t n : probes)
    (void)b.MsgExists(n);
  for (int32_t user : {-1, 0, 1, 7, 1000, INT32_MAX})
    (void)b.GetLastRead(user);

  int steps = 0;
  b.SeekMsg(1);
  while (b.HasMsg()) {
    StepGuard(steps);
    const int32_t pos = b.GetMsgPos();
    ReadCurrent(b);
    b.SetMsgPos(pos);
    b.NextMsg();
  }
  b.SeekMsg(high);
  while (b.HasMsg()) {
    StepGuard(steps);
    (void)b.GetMsgNum();
    b.PrevMsg();
  }
  // SeekMsg tries every number from n up, so numbers far below the base's
  // first message cost time by design; only those near it are tried.
  for (int32_t n : {1, 2, high, above, INT32_MAX}) {
    b.SeekMsg(n);
    (void)b.HasMsg();
  }
  for (int32_t n : probes) {
    b.SetMsgNum(n);
    if (b.OpenMsg()) {
      ReadHeaderFields(b);
      (void)b.CloseMsg();
    }
  }
}

// Writing over whatever the base holds: rewrite a header, rewrite a text,
// delete a message, store a new one, move last-read pointers. Results are
// not checked; only that nothing breaks.
inline void ExerciseWrites(kw::MessageBase& b) {
  b.SeekMsg(1);
  if (b.HasMsg() && b.OpenMsgHeader()) {
    b.SetAttr(kw::AttrScanned, true);
    (void)b.WriteHeader();
    (void)b.CloseMsg();
  }
  if (b.HasMsg() && b.OpenMsg()) {
    b.SetSubj("rewritten");
    b.AddKludge("\x01PID: fuzz 1");
    b.SeekText(b.GetTextSize());
    b.WriteLine("appended");
    (void)b.WriteMsg();
    (void)b.CloseMsg();
  }
  b.NextMsg();
  if (b.HasMsg()) (void)b.DeleteMsg();
  if (b.CreateMsg()) {
    b.SetFrom("Fuzz");
    b.SetTo("All");
    b.SetSubj("new");
    // With a MSGID line in place no new serial is made: making one waits for
    // the clock's hundredths to move on.
    b.AddKludge("\x01MSGID: 2:5020/1 12345678");
    b.SetOrigAddr(kw::FtnAddress{2, 5020, 1, 0}, false);
    b.WriteLine("new message");
    (void)b.WriteMsg();
    (void)b.CloseMsg();
  }
  b.SetLastRead(0, b.GetHighMsg());
  b.SetLastRead(5, 1);
}

// The statistics scan of one message the general way: what ScanMsg must
// give.
inline bool GeneralScan(kw::MessageBase& b, const std::string& name, kw::FtnAddress& orig,
                        std::string& line, bool& found) {
  if (!b.OpenMsg()) return false;
  b.GetOrigAddr(orig);
  found = b.FindKludge(name, line);
  (void)b.CloseMsg();
  return true;
}

// Two found lines agree when they are equal, or when both are a MSGID line
// that loading made up and they differ only in its serial, which is new at
// every load: the same text, then 8 lower-case hexadecimal digits at the end.
inline bool SameLine(const std::string& a, const std::string& b) {
  if (a == b) return true;
  auto serial_at_end = [](const std::string& s) {
    if (s.size() < 8 || !s.starts_with("\x01MSGID: ")) return false;
    for (std::size_t i = s.size() - 8; i < s.size(); ++i) {
      if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
    }
    return true;
  };
  return a.size() == b.size() && serial_at_end(a) && serial_at_end(b) &&
         a.compare(0, a.size() - 8, b, 0, b.size() - 8) == 0;
}

// Walks the base twice in step, read-only: one object loads each message the
// general way, the other scans it with ScanMsg. Returns the first difference
// in numbering, counts, result, error code, origin, line or date written, as
// text; empty when there is none (or when the base does not open).
// Two texts of one message agree when they are equal, or when they differ
// only in hexadecimal digits of MSGID lines (the serial of a line that
// loading made up, new at every load).
inline bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (!hex(a[i]) || !hex(b[i])) return false;
    const std::size_t start = a.find_last_of("\r\n", i);
    const std::size_t line = start == std::string_view::npos ? 0 : start + 1;
    if (!a.substr(line).starts_with("\x01MSGID:")) return false;
  }
  return true;
}

// A further comparison of what the general path's ScanMsgFields gave
// (first) with what the format's gave: "" when they agree, else what
// differs. The statistics harness compares the figures the report takes
// from the text's pieces.
using FieldsCheck = std::string (*)(const kw::ScanFields& general, const kw::ScanFields& format);

// ScanMsgFields of a format against the general path (the MessageBase
// version) over the message the walk of both bases is at: "" when they
// agree, else what differs. The format's text may come in pieces; joined,
// they must be the general path's text.
inline std::string CompareScanFields(kw::MessageBase& ref, kw::MessageBase& fields,
                                     const std::string& name, FieldsCheck check = nullptr) {
  constexpr int32_t kNoCode = 0x7A7A;
  ref.SetError(kNoCode);
  fields.SetError(kNoCode);
  kw::FtnAddress ro{9, 9, 9, 9}, fo{9, 9, 9, 9};
  std::string rl = "unset", fl = "unset";
  bool rf = false, ff = false;
  kw::ScanFields rs, fs;
  const bool rr = ref.kw::MessageBase::ScanMsgFields(name, ro, rl, rf, rs);
  const bool fr = fields.ScanMsgFields(name, fo, fl, ff, fs);
  if (rr != fr || ref.GetError() != fields.GetError()) return "fields: result or error code";
  if (!rr) return {};
  if (kw::CompareAddr(ro, fo) != 0) return "fields: origin";
  if (rf != ff || (rf && !SameLine(rl, fl))) return "fields: line";
  if (rs.from != fs.from) return "fields: sender";
  if (rs.to != fs.to) return "fields: recipient";
  if (rs.subject != fs.subject) return "fields: subject";
  if (!(rs.written == fs.written)) return "fields: date written";
  if (rs.text_parts != 1) return "fields: general text in pieces";
  if (fs.text_parts > kw::ScanFields::kTextParts) return "fields: too many pieces";
  std::string joined;
  if (fs.TextSize() != rs.TextSize() || !SameText(rs.text[0], fs.JoinText(joined)))
    return "fields: text";
  if (check != nullptr) return check(rs, fs);
  return {};
}

// window: the read window of the scanning base's files (0: the default), so
// that small inputs reach the scan's window edges and its copying fallback.
inline std::string CompareScanPaths(const std::string& id, const std::string& name,
                                    std::size_t window = 0, FieldsCheck check = nullptr) {
  std::unique_ptr<kw::MessageBase> general;
  std::unique_ptr<kw::MessageBase> scan;
  if (!kw::OpenBaseById(id, general, true)) return {};
  kw::SetReadWindowForTesting(window);
  const bool scan_open = kw::OpenBaseById(id, scan, true);
  kw::SetReadWindowForTesting(0);
  if (!scan_open) return "the second open failed";
  std::unique_ptr<kw::MessageBase> ref;
  std::unique_ptr<kw::MessageBase> fields;
  if (!kw::OpenBaseById(id, ref, true) || !kw::OpenBaseById(id, fields, true))
    return "a further open failed";
  ref->SeekMsg(1);
  fields->SeekMsg(1);
  constexpr int32_t kNoCode = 0x7A7A;
  std::string diff;
  int steps = 0;
  general->SeekMsg(1);
  scan->SeekMsg(1);
  for (;;) {
    StepGuard(steps);
    const std::string at = std::string(" at message ").append(std::to_string(general->GetMsgNum()));
    if (general->GetMsgNum() != scan->GetMsgNum() || general->HasMsg() != scan->HasMsg()) {
      diff = "numbering" + at;
      break;
    }
    if (!general->HasMsg()) break;
    general->SetError(kNoCode);
    scan->SetError(kNoCode);
    kw::FtnAddress go{9, 9, 9, 9}, so{9, 9, 9, 9};
    std::string gl = "unset", sl = "unset";
    bool gf = false, sf = false;
    const bool gr = GeneralScan(*general, name, go, gl, gf);
    const bool sr = scan->ScanMsg(name, so, sl, sf);
    if (gr != sr || general->GetError() != scan->GetError()) {
      diff = "result or error code" + at;
      break;
    }
    if (gr) {
      kw::DateTimeRec gd{}, sd{};
      general->GetDateWritten(gd);
      scan->GetDateWritten(sd);
      if (kw::CompareAddr(go, so) != 0) {
        diff =
            std::string("origin ").append(kw::AddrToStr4D(go)) + " / " + kw::AddrToStr4D(so) + at;
      } else if (gf != sf || (gf && !SameLine(gl, sl))) {
        diff = "line" + at;
      } else if (!(gd == sd)) {
        diff = "date written" + at;
      }
      if (!diff.empty()) break;
    }
    if (ref->GetMsgNum() != general->GetMsgNum() || fields->GetMsgNum() != general->GetMsgNum()) {
      diff = "numbering of the fields walk" + at;
      break;
    }
    diff = CompareScanFields(*ref, *fields, name, check);
    if (!diff.empty()) {
      diff += at;
      break;
    }
    if (general->GetMsgCount() != scan->GetMsgCount()) {
      diff = "message count" + at;
      break;
    }
    general->NextMsg();
    scan->NextMsg();
    ref->NextMsg();
    fields->NextMsg();
  }
  (void)kw::CloseBaseById(general);
  (void)kw::CloseBaseById(scan);
  (void)kw::CloseBaseById(ref);
  (void)kw::CloseBaseById(fields);
  return diff.empty() ? diff : id + ", name of " + std::to_string(name.size()) + " bytes: " + diff;
}

// Aborts when the two ways of scanning a base differ for any of the names.
// Every second name is compared with a read window of 61 bytes.
inline void CheckScanPaths(const std::string& id, std::initializer_list<std::string> names,
                           FieldsCheck check = nullptr) {
  std::size_t i = 0;
  for (const std::string& name : names) {
    const std::string diff = CompareScanPaths(id, name, i++ % 2 == 0 ? 0 : 61, check);
    if (diff.empty()) continue;
    std::fprintf(stderr, "scan paths differ: %s\n", diff.c_str());
    std::abort();
  }
}

// Opens the base by its identifier, compares the two ways of scanning it,
// walks it, writes when asked, closes it, and after a read-write open walks
// the result once more read-only.
inline void RunBase(const std::string& id, uint8_t options) {
  CheckScanPaths(id, {"\x01TID:", "\x01MSGID:"});
  const bool read_write = (options & kOptReadWrite) != 0;
  std::unique_ptr<kw::MessageBase> base;
  if (!kw::OpenBaseById(id, base, !read_write)) return;
  WalkBase(*base);
  if (read_write && (options & kOptWrites) != 0) ExerciseWrites(*base);
  (void)kw::CloseBaseById(base);
  if (!read_write) return;
  if (kw::OpenBaseById(id, base, true)) {
    WalkBase(*base);
    (void)kw::CloseBaseById(base);
  }
}

}  // namespace kwfuzz

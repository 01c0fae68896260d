// MessageBase: the abstract message base through which every format is used.
// It holds the state all formats share and implements navigation by message
// number, the message text as a stream of lines and every control-line
// operation; JamBase, MsgDirBase and SquishBase implement the rest.
//
// The virtual functions are declared in slot order, a new one after the
// last, and each format class lists its overrides in the same order, so that
// a format class reads side by side with this one.
//
// A loaded message is one Text stream: its control lines first (each starts
// with the byte 1 and ends with a CR), then the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "msgbase/address.h"
#include "msgbase/stream.h"
#include "msgbase/text.h"

namespace kw {

// Library attribute bits (one at a time for TestAttr/SetAttr).
enum : uint32_t {
  AttrPrivate = 0x0001,
  AttrCrash = 0x0002,
  AttrReceived = 0x0004,
  AttrSent = 0x0008,
  AttrFileAttach = 0x0010,
  AttrInTransit = 0x0020,
  AttrOrphan = 0x0040,
  AttrKillSent = 0x0080,
  AttrLocal = 0x0100,
  AttrHold = 0x0200,
  AttrFileRequest = 0x0400,
  AttrReceiptRequest = 0x0800,
  AttrIsReceipt = 0x1000,
  AttrAuditRequest = 0x2000,
  AttrUpdateRequest = 0x4000,
  AttrScanned = 0x8000,
  AttrTypeLocal = 0x00800000,
  AttrTypeEcho = 0x01000000,
  AttrTypeNet = 0x02000000,
};

// Area-type flags.
enum : uint32_t {
  kFlagNetmail = 1,
  kFlagEchomail = 2,
  kFlagLocal = 4,
};

// How the walk of an open base (SeekMsg(1), then NextMsg until HasMsg is
// false) can be cut into ranges that several opens of the base read side by
// side: a range starts where SeekMsg(number) or, by position,
// SetMsgPos(position) puts the walk, and ends before the first message whose
// number (or position) is its end.
struct WalkPlan {
  // Ranges are bounded by position (GetMsgPos, SetMsgPos): the walk follows
  // an index whose message numbers need not rise. Else by message number.
  bool by_position = false;
  // By position: the distance between the positions of two messages next to
  // each other in the walk.
  int32_t stride = 1;
  // A further open of the base costs little beside reading a range of it.
  bool cheap_open = true;
};

// What ScanMsgFields gives beside ScanMsg's results: the sender, recipient
// and subject (GetFrom, GetTo, GetSubj), the date written and the whole text
// as Text holds it after OpenMsg (where loading makes up a MSGID line, its
// serial is new at every load: a format may give any eight hex digits
// there). The text comes as up to kTextParts pieces that, joined in order,
// are that text (for example lines made in a buffer, a body in a file's
// read window, more lines), so that a format need not copy them into one.
// The views stay valid until the next operation on the base or on this
// object.
struct ScanFields {
  static constexpr std::size_t kTextParts = 4;
  std::string_view from;
  std::string_view to;
  std::string_view subject;
  std::string_view text[kTextParts];
  std::size_t text_parts = 0;
  // Bit i: text[i] is whole lines, each ending with a CR and none holding
  // an LF, every one of them a control line (the byte 1 first) other than
  // a CHRS or CHARSET line, or a SEEN-BY line: a piece that a count of
  // body lines or a search for the charset line may pass over. Set where
  // the format made the piece so and knows it; 0 says nothing.
  uint8_t bodiless = 0;
  DateTimeRec written;
  // Room for the general path's copies.
  std::string from_buf;
  std::string to_buf;
  std::string subject_buf;
  std::string text_buf;

  // The size of the whole text.
  [[nodiscard]] std::size_t TextSize() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text_parts; ++i)
      n += text[i].size();
    return n;
  }
  // The whole text in one piece: the only piece, or the pieces joined in
  // into (which must not hold any of them).
  std::string_view JoinText(std::string& into) const {
    if (text_parts == 1) return text[0];
    into.clear();
    for (std::size_t i = 0; i < text_parts; ++i)
      into.append(text[i]);
    return into;
  }
};

class MessageBase {
 public:
  MessageBase();
  virtual ~MessageBase();

  MessageBase(const MessageBase&) = delete;
  MessageBase& operator=(const MessageBase&) = delete;

  virtual bool OpenBase(const std::string& path) = 0;
  virtual bool CreateBase(const std::string& path) = 0;
  virtual bool BaseExists(const std::string& path) = 0;
  virtual void CloseBase() = 0;
  virtual bool MsgExists(int32_t n) = 0;
  virtual int32_t GetMsgNum();
  virtual void SeekMsg(int32_t n);
  virtual void NextMsg();
  virtual void PrevMsg();
  virtual bool HasMsg();
  virtual int32_t GetMsgPos() = 0;
  virtual void SetMsgPos(int32_t pos) = 0;
  virtual bool OpenMsg() = 0;
  virtual bool OpenMsgHeader() = 0;
  virtual bool CloseMsg() = 0;
  virtual int32_t GetHighMsg() = 0;
  virtual int32_t GetMsgCount() = 0;
  virtual void GetFrom(std::string& s) = 0;
  virtual void GetTo(std::string& s) = 0;
  virtual void GetSubj(std::string& s) = 0;
  virtual void GetOrigAddr(FtnAddress& a);
  virtual void GetDestAddr(FtnAddress& a);
  virtual void GetAddrs(FtnAddress& orig, FtnAddress& dest);
  virtual void SetFrom(const std::string& s) = 0;
  virtual void SetTo(const std::string& s) = 0;
  virtual void SetSubj(const std::string& s) = 0;
  virtual void SetOrigAddr(const FtnAddress& a, bool new_serial);
  virtual void SetDestAddr(const FtnAddress& a);
  virtual void SetAddrs(const FtnAddress& orig, const FtnAddress& dest, bool new_serial);
  virtual void ReadLineP(char* buf, uint16_t max_len);
  virtual void ReadLine(std::string& s);
  virtual void WriteLineP(const char* p);
  virtual void WriteLine(const std::string& s);
  virtual bool TextEnd();
  virtual void SeekText(int32_t pos);
  virtual int32_t GetTextPos();
  virtual int32_t GetTextSize();
  virtual void TruncateText();
  virtual void ReadText(void* buf, uint16_t count);
  virtual void WriteText(const void* buf, uint16_t count);
  virtual bool TestAttr(uint32_t attr) = 0;
  virtual void SetAttr(uint32_t attr, bool on) = 0;
  virtual void GetDateWritten(DateTimeRec& dt) = 0;
  virtual void GetDateArrived(DateTimeRec& dt) = 0;
  virtual void SetDateWritten(const DateTimeRec& dt) = 0;
  virtual void SetDateArrived(const DateTimeRec& dt) = 0;
  virtual bool WriteMsg() = 0;
  virtual bool WriteHeader() = 0;
  virtual bool FindKludgeP(const char* name, char* buf, uint16_t max_len);
  virtual bool FindKludge(const std::string& name, std::string& line);
  virtual void SetKludgeP(const char* name, const char* line);
  virtual void SetKludge(const std::string& name, const std::string& line);
  virtual void DelKludgeP(const char* name);
  virtual void DelKludge(const std::string& name);
  virtual void AddKludgeP(const char* line);
  virtual void AddKludge(const std::string& line);
  virtual StreamBase* GetText();
  virtual void SetFlag(uint32_t mask, bool on);
  virtual bool TestFlag(uint32_t mask);
  virtual void ScanOrigKludge(const std::string& line, FtnAddress& a);
  virtual void ScanDestKludge(const std::string& line, FtnAddress& a);
  virtual bool CreateMsg() = 0;
  virtual bool DeleteMsg() = 0;
  virtual int32_t GetLastRead(int32_t user) = 0;
  virtual void SetLastRead(int32_t user, int32_t value) = 0;
  virtual void SetAreaType(uint8_t kind);
  virtual void WriteOrigin(const FtnAddress& a, const std::string& text);
  virtual int32_t KludgeEndPos();
  virtual void SetText(std::unique_ptr<StreamBase> stream);
  virtual void SetError(int32_t code);
  virtual int32_t GetError();
  virtual void SetOpen(bool on);
  virtual bool IsOpen();
  virtual void SetMsgNum(int32_t n);
  virtual void SetPath(const std::string& path);
  virtual void GetPath(std::string& path);
  virtual bool IsRead();
  virtual void SetRead(bool on);

  // The statistics scan of the current message: what OpenMsg followed by
  // GetOrigAddr(orig) and FindKludge(name, line) give, then CloseMsg. found
  // is what FindKludge returned; line is its result when found. Returns
  // false, with the error code OpenMsg leaves, where OpenMsg fails. After a
  // successful scan GetDateWritten gives what it gives after OpenMsg. A
  // format may replace it with a path that reads only what these results
  // need and builds no text; the results must be the same in every case.
  virtual bool ScanMsg(const std::string& name, FtnAddress& orig, std::string& line, bool& found);

  // How the walk of the open base can be cut into ranges. The plan of
  // MessageBase: by message number, further opens cheap.
  virtual WalkPlan GetWalkPlan();

  // ScanMsg, and on success the fields of the message as OpenMsg loads it
  // (see ScanFields). The MessageBase version loads the message with
  // OpenMsg; a format may read only what the results need, which must be
  // the same in every case.
  virtual bool ScanMsgFields(const std::string& name, FtnAddress& orig, std::string& line,
                             bool& found, ScanFields& out);

  // Stamps both dates with the current local time (CreateMsg of the formats).
  void StampDates();

  // Read-only use. Set before OpenBase: every file of the base is then opened
  // for reading only, nothing is created, written, truncated or compacted on
  // disk, and the writing operations refuse (false, base unchanged).
  // Everything reading returns is what a read-write open would return.
  void SetReadOnly(bool on) { read_only_ = on; }
  bool IsReadOnly() const { return read_only_; }

  // The operating system's reason (an errno value) behind the last failure
  // that SetError recorded, when a file operation caused it; 0 when the
  // failure had no such cause. SetError clears it, so a format that fails on
  // a file sets the code first and then the cause (usually a FileStream's
  // LastErrno). Callers put it beside ErrorText: "disk full", "permission
  // denied".
  void SetSysErrno(int err) { sys_errno_ = err; }
  int GetSysErrno() const { return sys_errno_; }

 protected:
  // Runs the line operations over a stream the caller keeps owning (the
  // stream must outlive this object).
  explicit MessageBase(StreamBase& borrowed_text);

  // A stream in the state of a new MemoryStream, for a message's Text: the
  // last MemoryStream text this object let go of, cleared, when there is
  // one, so that loading message after message reuses its memory.
  std::unique_ptr<MemoryStream> NewText();

  // GetOrigAddr with the shared ScanOrigKludge, over a MemoryStream text in
  // place; false (nothing done) for any other text. For a format that does
  // not replace ScanOrigKludge.
  bool ScanOrigInPlace(FtnAddress& a);

  // GetOrigAddr, GetDestAddr and GetAddrs of a format whose addresses come
  // from the control lines alone and that keeps the shared ScanOrigKludge:
  // each result cleared, then the MessageBase scans (the origin in place).
  void ClearedOrigAddr(FtnAddress& a);
  void ClearedDestAddr(FtnAddress& a);
  void ClearedAddrs(FtnAddress& orig, FtnAddress& dest);

  int32_t kludge_start_ = 0;
  int32_t kludge_next_ = 0;
  int32_t error_ = 0;
  bool opened_ = false;
  uint32_t flags_ = 0;
  int32_t msg_num_ = 0;
  StreamBase* text_ = nullptr;  // the Text stream; owned unless borrowed
  std::string path_;
  // The message a store may rewrite: the one last loaded or created, while
  // it is still the current one. JAM and Squish store with WriteMsg and
  // WriteHeader only then.
  void MarkLoaded() { loaded_num_ = GetMsgNum(); }
  void ForgetLoaded() { loaded_num_ = 0; }
  bool LoadedIsCurrent() { return loaded_num_ != 0 && loaded_num_ == GetMsgNum(); }

  // The text a format's ScanMsg assembles in place of Text, and a scratch
  // line for it; both keep their memory from message to message, up to
  // kScanKeep bytes (ScanDone lets go of more).
  static constexpr std::size_t kScanKeep = 1 << 20;
  void ScanDone() {
    if (scan_text_.size() > kScanKeep) std::string().swap(scan_text_);
  }
  std::string scan_text_;
  std::string scan_scratch_;
  // What a format's ScanMsgFields gives beside the ScanMsg results: the
  // names and subject (views that must stay valid while out is used), the
  // date written, and the text as the pieces parts (at most kTextParts of
  // them), joined into out.text_buf when ScanDone is about to let go of
  // scan_text_, which some of them may lie in. bodiless: see ScanFields.
  // Runs before ScanDone.
  void GiveScanFields(ScanFields& out, std::string_view from, std::string_view to,
                      std::string_view subject, std::initializer_list<std::string_view> parts,
                      uint8_t bodiless = 0) {
    out.from = from;
    out.to = to;
    out.subject = subject;
    GetDateWritten(out.written);
    out.text_parts = 0;
    for (const std::string_view p : parts)
      out.text[out.text_parts++] = p;
    out.bodiless = bodiless;
    if (scan_text_.size() > kScanKeep) {
      out.bodiless = 0;
      std::string joined;
      joined.reserve(out.TextSize());
      for (std::size_t i = 0; i < out.text_parts; ++i)
        joined.append(out.text[i]);
      out.text_buf.swap(joined);
      out.text[0] = out.text_buf;
      out.text_parts = 1;
    }
  }

 private:
  // The two ways of FindKludgeP: over the bytes t of the text (max_len > 0,
  // name starting with the byte 1), or line by line over any stream.
  bool FindKludgeIn(std::string_view t, std::string_view name, char* buf, uint16_t max_len);
  bool WalkForKludge(const char* name, std::size_t n, char* buf, uint16_t max_len);

  std::unique_ptr<StreamBase> owned_text_;
  std::unique_ptr<MemoryStream> spare_text_;
  std::string scratch_old_;   // SetOrigAddr
  std::string scratch_line_;  // SetOrigAddr
  std::string scratch_text_;  // a text in more than one block, in one piece
  bool read_only_ = false;
  int sys_errno_ = 0;
  int32_t loaded_num_ = 0;  // MarkLoaded; 0: none, or deleted since
};

}  // namespace kw

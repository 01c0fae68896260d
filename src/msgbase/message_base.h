// MessageBase: the abstract message base through which every format is used.
// It holds the state all formats share and implements navigation by message
// number, the message text as a stream of lines and every control-line
// operation; JamBase, MsgDirBase and SquishBase implement the rest. Virtual
// operations are declared in their fixed slot order.
//
// A loaded message is one Text stream: its control lines first (each starts
// with the byte 1 and ends with a CR), then the body.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

class MessageBase {
 public:
  MessageBase();
  virtual ~MessageBase();  // 0 Done

  MessageBase(const MessageBase&) = delete;
  MessageBase& operator=(const MessageBase&) = delete;

  virtual bool OpenBase(const std::string& path) = 0;              // 1
  virtual bool CreateBase(const std::string& path) = 0;            // 2
  virtual bool BaseExists(const std::string& path) = 0;            // 3
  virtual void CloseBase() = 0;                                    // 4
  virtual bool MsgExists(int32_t n) = 0;                           // 5
  virtual int32_t GetMsgNum();                                     // 6
  virtual void SeekMsg(int32_t n);                                 // 7
  virtual void NextMsg();                                          // 8
  virtual void PrevMsg();                                          // 9
  virtual bool HasMsg();                                           // 10
  virtual int32_t GetMsgPos() = 0;                                 // 11
  virtual void SetMsgPos(int32_t pos) = 0;                         // 12
  virtual bool OpenMsg() = 0;                                      // 13
  virtual bool OpenMsgHeader() = 0;                                // 14
  virtual bool CloseMsg() = 0;                                     // 15
  virtual int32_t GetHighMsg() = 0;                                // 16
  virtual int32_t GetMsgCount() = 0;                               // 17
  virtual void GetFrom(std::string& s) = 0;                        // 18
  virtual void GetTo(std::string& s) = 0;                          // 19
  virtual void GetSubj(std::string& s) = 0;                        // 20
  virtual void GetOrigAddr(FtnAddress& a);                         // 21
  virtual void GetDestAddr(FtnAddress& a);                         // 22
  virtual void GetAddrs(FtnAddress& orig, FtnAddress& dest);       // 23
  virtual void SetFrom(const std::string& s) = 0;                  // 24
  virtual void SetTo(const std::string& s) = 0;                    // 25
  virtual void SetSubj(const std::string& s) = 0;                  // 26
  virtual void SetOrigAddr(const FtnAddress& a, bool new_serial);  // 27
  virtual void SetDestAddr(const FtnAddress& a);                   // 28
  virtual void SetAddrs(const FtnAddress& orig, const FtnAddress& dest,
                        bool new_serial);                                    // 29
  virtual void ReadLineP(char* buf, uint16_t max_len);                       // 30
  virtual void ReadLine(std::string& s);                                     // 31
  virtual void WriteLineP(const char* p);                                    // 32
  virtual void WriteLine(const std::string& s);                              // 33
  virtual bool TextEnd();                                                    // 34
  virtual void SeekText(int32_t pos);                                        // 35
  virtual int32_t GetTextPos();                                              // 36
  virtual int32_t GetTextSize();                                             // 37
  virtual void TruncateText();                                               // 38
  virtual void ReadText(void* buf, uint16_t count);                          // 39
  virtual void WriteText(const void* buf, uint16_t count);                   // 40
  virtual bool TestAttr(uint32_t attr) = 0;                                  // 41
  virtual void SetAttr(uint32_t attr, bool on) = 0;                          // 42
  virtual void GetDateWritten(DateTimeRec& dt) = 0;                          // 43
  virtual void GetDateArrived(DateTimeRec& dt) = 0;                          // 44
  virtual void SetDateWritten(const DateTimeRec& dt) = 0;                    // 45
  virtual void SetDateArrived(const DateTimeRec& dt) = 0;                    // 46
  virtual bool WriteMsg() = 0;                                               // 47
  virtual bool WriteHeader() = 0;                                            // 48
  virtual bool FindKludgeP(const char* name, char* buf, uint16_t max_len);   // 49
  virtual bool FindKludge(const std::string& name, std::string& line);       // 50
  virtual void SetKludgeP(const char* name, const char* line);               // 51
  virtual void SetKludge(const std::string& name, const std::string& line);  // 52
  virtual void DelKludgeP(const char* name);                                 // 53
  virtual void DelKludge(const std::string& name);                           // 54
  virtual void AddKludgeP(const char* line);                                 // 55
  virtual void AddKludge(const std::string& line);                           // 56
  virtual StreamBase* GetText();                                             // 57
  virtual void SetFlag(uint32_t mask, bool on);                              // 58
  virtual bool TestFlag(uint32_t mask);                                      // 59
  virtual void ScanOrigKludge(const std::string& line, FtnAddress& a);       // 60
  virtual void ScanDestKludge(const std::string& line, FtnAddress& a);       // 61
  virtual bool CreateMsg() = 0;                                              // 62
  virtual bool DeleteMsg() = 0;                                              // 63
  virtual int32_t GetLastRead(int32_t user) = 0;                             // 64
  virtual void SetLastRead(int32_t user, int32_t value) = 0;                 // 65
  virtual void SetAreaType(uint8_t kind);                                    // 66
  virtual void WriteOrigin(const FtnAddress& a, const std::string& text);    // 67
  virtual int32_t KludgeEndPos();                                            // 68
  virtual void SetText(std::unique_ptr<StreamBase> stream);                  // 69
  virtual void SetError(int32_t code);                                       // 70
  virtual int32_t GetError();                                                // 71
  virtual void SetOpen(bool on);                                             // 72
  virtual bool IsOpen();                                                     // 73
  virtual void SetMsgNum(int32_t n);                                         // 74
  virtual void SetPath(const std::string& path);                             // 75
  virtual void GetPath(std::string& path);                                   // 76
  virtual bool IsRead();                                                     // 77
  virtual void SetRead(bool on);                                             // 78

  // The statistics scan of the current message: what OpenMsg followed by
  // GetOrigAddr(orig) and FindKludge(name, line) give, then CloseMsg. found
  // is what FindKludge returned; line is its result when found. Returns
  // false, with the error code OpenMsg leaves, where OpenMsg fails. After a
  // successful scan GetDateWritten gives what it gives after OpenMsg. A
  // format may replace it with a path that reads only what these results
  // need and builds no text; the results must be the same in every case.
  virtual bool ScanMsg(const std::string& name, FtnAddress& orig, std::string& line,
                       bool& found);

  // Stamps both dates with the current local time (CreateMsg of the formats).
  void StampDates();

  // Read-only use. Set before OpenBase: every file of the base is then opened
  // for reading only, nothing is created, written, truncated or compacted on
  // disk, and the writing operations refuse (false, base unchanged).
  // Everything reading returns is what a read-write open would return.
  void SetReadOnly(bool on) { read_only_ = on; }
  bool IsReadOnly() const { return read_only_; }

 protected:
  // Runs the line operations over a stream the caller keeps owning (the
  // stream must outlive this object).
  explicit MessageBase(StreamBase& borrowed_text);

  // A stream in the state of a new MemoryStream, for a message's Text: the
  // last MemoryStream text this object let go of, cleared, when there is
  // one, so that loading message after message reuses its memory.
  std::unique_ptr<MemoryStream> NewText();

  // GetOrigAddr with the shared ScanOrigKludge, over a MemoryStream text in
  // place; false (nothing done) for any other text. For a format whose
  // exact type does not replace ScanOrigKludge.
  bool ScanOrigInPlace(FtnAddress& a);

  int32_t kludge_start_ = 0;
  int32_t kludge_next_ = 0;
  int32_t error_ = 0;
  bool opened_ = false;
  uint32_t flags_ = 0;
  int32_t msg_num_ = 0;
  StreamBase* text_ = nullptr;  // the Text stream; owned unless borrowed
  std::string path_;
  // The text a format's ScanMsg assembles in place of Text, and a scratch
  // line for it; both keep their memory from message to message, up to
  // kScanKeep bytes (ScanDone lets go of more).
  static constexpr std::size_t kScanKeep = 1 << 20;
  void ScanDone() {
    if (scan_text_.size() > kScanKeep) std::string().swap(scan_text_);
  }
  std::string scan_text_;
  std::string scan_scratch_;

 private:
  std::unique_ptr<StreamBase> owned_text_;
  std::unique_ptr<MemoryStream> spare_text_;
  std::string scratch_old_;   // SetOrigAddr
  std::string scratch_line_;  // SetOrigAddr
  std::string scratch_text_;  // a text in more than one block, in one piece
  bool read_only_ = false;
};

}  // namespace kw

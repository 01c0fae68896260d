// JamBase: the JAM message base (header, index, text and last-read files
// sharing one base name) behind the MessageBase operations. Opening, the
// numbering from BaseMsgNum, loading a message as control lines + body +
// trailer lines, and every writing operation live here; the records
// themselves are in jam_format.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jam/jam_format.h"
#include "msgbase/message_base.h"
#include "msgbase/stream.h"

namespace kw {

class JamBase : public MessageBase {
 public:
  JamBase();
  ~JamBase() override;  // Done

  bool OpenBase(const std::string& path) override;
  bool CreateBase(const std::string& path) override;
  bool BaseExists(const std::string& path) override;
  void CloseBase() override;
  bool MsgExists(int32_t n) override;
  int32_t GetMsgPos() override;
  void SetMsgPos(int32_t pos) override;
  bool OpenMsg() override;
  bool OpenMsgHeader() override;
  bool CloseMsg() override;
  int32_t GetHighMsg() override;
  int32_t GetMsgCount() override;
  void GetFrom(std::string& s) override;
  void GetTo(std::string& s) override;
  void GetSubj(std::string& s) override;
  void GetOrigAddr(FtnAddress& a) override;
  void GetDestAddr(FtnAddress& a) override;
  void GetAddrs(FtnAddress& orig, FtnAddress& dest) override;
  void SetFrom(const std::string& s) override;
  void SetTo(const std::string& s) override;
  void SetSubj(const std::string& s) override;
  bool TestAttr(uint32_t attr) override;
  void SetAttr(uint32_t attr, bool on) override;
  void GetDateWritten(DateTimeRec& dt) override;
  void GetDateArrived(DateTimeRec& dt) override;
  void SetDateWritten(const DateTimeRec& dt) override;
  void SetDateArrived(const DateTimeRec& dt) override;
  bool WriteMsg() override;
  bool WriteHeader() override;
  bool CreateMsg() override;
  bool DeleteMsg() override;
  int32_t GetLastRead(int32_t user) override;
  void SetLastRead(int32_t user, int32_t value) override;
  bool IsRead() override;
  void SetRead(bool on) override;

 private:
  struct MsgRecordT {
    FtnAddress OrigAddr;
    FtnAddress DestAddr;
    std::string FromName;
    std::string ToName;
    std::string Subject;
  };

  void ResetFiles();
  [[nodiscard]] bool CompactIndex();
  void CompactInMemory();
  [[nodiscard]] bool ReadIndexRecord(int64_t k, JamIndexRecord& rec);
  [[nodiscard]] bool IsMarkedDeleted(uint32_t header_offset);
  [[nodiscard]] bool LoadMessage(bool whole_text);
  bool Fail(int32_t code);
  void DropFiles();
  int64_t BaseNum() const { return static_cast<int32_t>(base_header_.BaseMsgNum); }
  int64_t Count() const { return static_cast<int32_t>(base_header_.MsgCount); }

  std::unique_ptr<FileStream> last_read_file_;
  int32_t new_text_offset_ = 0;
  int32_t new_text_length_ = 0;
  JamBaseHeader base_header_;
  int32_t header_pos_ = 0;
  JamIndexRecord index_rec_;
  int32_t index_pos_ = 0;
  MsgRecordT msg_record_;
  // The current message's fixed header and subfield area; subfield_bytes_
  // of the area hold what was loaded or built.
  JamMsgHeader msg_header_;
  uint8_t subfields_[kJamSubfieldArea] = {};
  std::size_t subfield_bytes_ = 0;
  std::unique_ptr<FileStream> header_file_;
  std::unique_ptr<FileStream> index_file_;
  std::unique_ptr<FileStream> text_file_;
  // Read-only open of a base whose MsgCount disagrees with its index: the
  // compacted index, kept here instead of on disk.
  std::vector<JamIndexRecord> memory_index_;
  bool use_memory_index_ = false;
};

}  // namespace kw

// MemoryBase: a minimal concrete MessageBase for the msgbase tests. Its
// messages are a set of numbers and its text is a MemoryStream filled by
// the test, so navigation and the line operations run without any format.
// ForwardingStream: a text stream that is not a MemoryStream, so that the
// line operations take their line-by-line walk over it.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "msgbase/message_base.h"
#include "msgbase/stream.h"

namespace kwtest {

class MemoryBase : public kw::MessageBase {
 public:
  MemoryBase() = default;
  explicit MemoryBase(std::set<int32_t> numbers) : numbers_(std::move(numbers)) {}
  explicit MemoryBase(kw::StreamBase& borrowed) : MessageBase(borrowed) {}

  // A new text holding bytes, positioned at 0.
  void LoadText(std::string_view bytes) {
    auto stream = kw::NewMemoryStream();
    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<uint16_t>(bytes.size()));
    stream->Seek(0);
    SetText(std::move(stream));
  }

  // The whole text; the position is left where it was.
  std::string TextBytes() {
    std::string out(static_cast<std::size_t>(GetTextSize()), '\0');
    const int32_t pos = GetTextPos();
    SeekText(0);
    if (!out.empty()) ReadText(out.data(), static_cast<uint16_t>(out.size()));
    SeekText(pos);
    return out;
  }

  int32_t KludgeStart() const { return kludge_start_; }
  int32_t KludgeNext() const { return kludge_next_; }

  bool OpenBase(const std::string&) override { return true; }
  bool CreateBase(const std::string&) override { return true; }
  bool BaseExists(const std::string&) override { return true; }
  void CloseBase() override {}
  bool MsgExists(int32_t n) override { return numbers_.count(n) != 0; }
  int32_t GetMsgPos() override { return msg_num_; }
  void SetMsgPos(int32_t pos) override { msg_num_ = pos; }
  bool OpenMsg() override { return true; }
  bool OpenMsgHeader() override { return true; }
  bool CloseMsg() override { return true; }
  int32_t GetHighMsg() override { return numbers_.empty() ? 0 : *numbers_.rbegin(); }
  int32_t GetMsgCount() override { return static_cast<int32_t>(numbers_.size()); }
  void GetFrom(std::string& s) override { s.clear(); }
  void GetTo(std::string& s) override { s.clear(); }
  void GetSubj(std::string& s) override { s.clear(); }
  void SetFrom(const std::string&) override {}
  void SetTo(const std::string&) override {}
  void SetSubj(const std::string&) override {}
  bool TestAttr(uint32_t) override { return false; }
  void SetAttr(uint32_t, bool) override {}
  void GetDateWritten(kw::DateTimeRec& dt) override { dt = written; }
  void GetDateArrived(kw::DateTimeRec& dt) override { dt = arrived; }
  void SetDateWritten(const kw::DateTimeRec& dt) override { written = dt; }
  void SetDateArrived(const kw::DateTimeRec& dt) override { arrived = dt; }
  bool WriteMsg() override { return true; }
  bool WriteHeader() override { return true; }
  bool CreateMsg() override { return true; }
  bool DeleteMsg() override { return true; }
  int32_t GetLastRead(int32_t) override { return 0; }
  void SetLastRead(int32_t, int32_t) override {}

  kw::DateTimeRec written;
  kw::DateTimeRec arrived;

 private:
  std::set<int32_t> numbers_;
};

// Hands every operation to a MemoryStream it does not own.
class ForwardingStream final : public kw::StreamBase {
 public:
  explicit ForwardingStream(kw::MemoryStream& inner) : inner_(inner) {}
  void Read(void* buf, uint16_t count) override { inner_.Read(buf, count); }
  void Write(const void* buf, uint16_t count) override { inner_.Write(buf, count); }
  void Seek(int32_t pos) override { inner_.Seek(pos); }
  int32_t GetPos() override { return inner_.GetPos(); }
  int32_t GetSize() override { return inner_.GetSize(); }
  void Flush() override {}
  void Truncate() override { inner_.Truncate(); }
  void Reset() override {}

 private:
  kw::MemoryStream& inner_;
};

}  // namespace kwtest

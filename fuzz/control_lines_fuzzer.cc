// Fuzz harness for the control-line operations of MessageBase on one message
// text: find, set, delete and add lines (string and NUL-terminated forms),
// the origin and destination address scans and writes, WriteOrigin and the
// line reader, run in the order the input's program byte string names.
// Origin addresses are set only on texts that hold a MSGID line already, and
// without a new serial: making a serial waits for the clock's hundredths to
// move on, which would cap the harness at about 100 inputs a second, and
// the serial does not depend on the input.
//
// Segments: the program (one operation per byte, arguments taken from the
// bytes after it), the text, a control-line name, a line, an origin text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz_support.h"
#include "msgbase/stream.h"

namespace {

// The smallest concrete MessageBase: no messages, a text in memory.
class TextBase final : public kw::MessageBase {
 public:
  void LoadText(std::string_view bytes) {
    auto stream = kw::NewMemoryStream();
    while (!bytes.empty()) {
      const std::size_t n = bytes.size() < 60000 ? bytes.size() : 60000;
      stream->Write(bytes.data(), static_cast<uint16_t>(n));
      bytes.remove_prefix(n);
    }
    stream->Seek(0);
    SetText(std::move(stream));
  }
  bool OpenBase(const std::string&) override { return true; }
  bool CreateBase(const std::string&) override { return true; }
  bool BaseExists(const std::string&) override { return true; }
  void CloseBase() override {}
  bool MsgExists(int32_t) override { return false; }
  int32_t GetMsgPos() override { return msg_num_; }
  void SetMsgPos(int32_t pos) override { msg_num_ = pos; }
  bool OpenMsg() override { return true; }
  bool OpenMsgHeader() override { return true; }
  bool CloseMsg() override { return true; }
  int32_t GetHighMsg() override { return 0; }
  int32_t GetMsgCount() override { return 0; }
  void GetFrom(std::string& s) override { s.clear(); }
  void GetTo(std::string& s) override { s.clear(); }
  void GetSubj(std::string& s) override { s.clear(); }
  void SetFrom(const std::string&) override {}
  void SetTo(const std::string&) override {}
  void SetSubj(const std::string&) override {}
  bool TestAttr(uint32_t) override { return false; }
  void SetAttr(uint32_t, bool) override {}
  void GetDateWritten(kw::DateTimeRec&) override {}
  void GetDateArrived(kw::DateTimeRec&) override {}
  void SetDateWritten(const kw::DateTimeRec&) override {}
  void SetDateArrived(const kw::DateTimeRec&) override {}
  bool WriteMsg() override { return true; }
  bool WriteHeader() override { return true; }
  bool CreateMsg() override { return true; }
  bool DeleteMsg() override { return true; }
  int32_t GetLastRead(int32_t) override { return 0; }
  void SetLastRead(int32_t, int32_t) override {}
};

class Args {
 public:
  explicit Args(std::string bytes) : bytes_(std::move(bytes)) {}
  bool Done() const { return pos_ >= bytes_.size(); }
  uint8_t Byte() { return pos_ < bytes_.size() ? static_cast<uint8_t>(bytes_[pos_++]) : 0; }
  int16_t Int16() {
    const uint16_t lo = Byte();
    return static_cast<int16_t>(lo | (Byte() << 8));
  }
  int32_t Int32() {
    const uint32_t lo = static_cast<uint16_t>(Int16());
    const uint32_t hi = static_cast<uint16_t>(Int16());
    return static_cast<int32_t>(lo | (hi << 16));
  }
  kw::FtnAddress Addr() { return kw::FtnAddress{Int16(), Int16(), Int16(), Int16()}; }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

bool HasMsgId(kw::MessageBase& b) {
  const int32_t pos = b.GetTextPos();
  std::string line;
  const bool found = b.FindKludge("\x01MSGID:", line);
  b.SeekText(pos);
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto seg =
      kwfuzz::SplitSegments(std::string_view(reinterpret_cast<const char*>(data), size));
  auto part = [&seg](std::size_t i) {
    return i < seg.size() ? std::string(seg[i]) : std::string();
  };
  Args args(part(0));
  const std::string name = part(2);
  const std::string line = part(3);
  const std::string origin = part(4);

  TextBase b;
  b.LoadText(part(1));
  std::string s;
  char buf[300];
  kw::FtnAddress a, d;
  int steps = 0;
  for (int op_count = 0; op_count < 48 && !args.Done(); ++op_count) {
    switch (args.Byte() % 22) {
      case 0:
        (void)b.FindKludge(name, s);
        break;
      case 1:
        (void)b.FindKludgeP(name.c_str(), buf, static_cast<uint16_t>(args.Byte() + 1));
        break;
      case 2:
        b.SetKludge(name, line);
        break;
      case 3:
        b.SetKludgeP(name.c_str(), line.c_str());
        break;
      case 4:
        b.DelKludge(name);
        break;
      case 5:
        b.DelKludgeP(name.c_str());
        break;
      case 6:
        b.AddKludge(line);
        break;
      case 7:
        b.AddKludgeP(line.c_str());
        break;
      case 8:
        b.GetOrigAddr(a);
        b.GetDestAddr(d);
        b.GetAddrs(a, d);
        break;
      case 9:
        if (HasMsgId(b)) b.SetOrigAddr(args.Addr(), false);
        break;
      case 10:
        b.SetDestAddr(args.Addr());
        break;
      case 11: {
        const kw::FtnAddress o = args.Addr();
        const kw::FtnAddress dest = args.Addr();
        if (HasMsgId(b)) b.SetAddrs(o, dest, false);
        break;
      }
      case 12:
        b.ScanOrigKludge(line, a);
        b.ScanDestKludge(line, a);
        break;
      case 13:
        b.WriteOrigin(args.Addr(), origin);
        break;
      case 14:
        b.SeekText(0);
        while (!b.TextEnd()) {
          kwfuzz::StepGuard(steps);
          b.ReadLine(s);
        }
        break;
      case 15:
        b.ReadLineP(buf, static_cast<uint16_t>(args.Byte() + 1));
        break;
      case 16: {
        // Callers keep text positions within the text.
        const uint32_t span = static_cast<uint32_t>(b.GetTextSize()) + 1;
        b.SeekText(static_cast<int32_t>(static_cast<uint32_t>(args.Int32()) % span));
        break;
      }
      case 17:
        b.TruncateText();
        break;
      case 18:
        b.WriteLine(line);
        b.WriteLineP(line.c_str());
        break;
      case 19:
        (void)b.KludgeEndPos();
        (void)b.GetTextSize();
        (void)b.GetTextPos();
        break;
      case 20:
        b.SetAreaType(args.Byte());
        break;
      case 21: {
        const uint16_t n = args.Byte();
        b.ReadText(buf, n);
        b.WriteText(buf, n);
        break;
      }
    }
  }
  return 0;
}

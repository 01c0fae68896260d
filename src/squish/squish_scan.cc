// SquishBase::ScanMsg: the statistics scan of one message without a Text
// stream.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <typeinfo>

#include "msgbase/text_scan.h"
#include "squish/squish_base.h"

namespace kw {
namespace {

// The pieces OpenMsg copies the body in (CopyStream of squish_base.cc).
constexpr int32_t kCopyChunk = 32768;

}  // namespace

// The control lines and the body in one buffer, read as OpenMsg reads them
// (the body in the same pieces), scanned without a Text stream. Another type
// derived from SquishBase and a name that does not start with the byte 1
// take the general path.
bool SquishBase::ScanMsg(const std::string& name, FtnAddress& orig, std::string& line,
                         bool& found) {
  if (typeid(*this) != typeid(SquishBase) || !ScanNameFits(name))
    return MessageBase::ScanMsg(name, orig, line, found);
  CloseMsg();
  if (!LoadFrame()) return false;
  // scan_text_ keeps its size (up to kScanKeep), so no byte of it is
  // cleared or allocated again from message to message.
  std::string& buf = scan_text_;
  int64_t count = BodyCount();
  std::size_t len = lines_buf_.size();
  const std::size_t need = len + static_cast<std::size_t>(count);
  if (buf.size() < need) buf.resize(need);
  std::memcpy(buf.data(), lines_buf_.data(), len);
  while (count > 0) {
    const auto n = static_cast<uint16_t>(std::min<int64_t>(count, kCopyChunk));
    data_file_->Read(buf.data() + len, n);
    len += n;
    count -= n;
  }
  is_new_ = false;
  ClearAddr(orig);
  ScanText(std::string_view(buf.data(), len), name, orig, line, found);
  ScanDone();
  MarkLoaded();
  return true;
}

}  // namespace kw

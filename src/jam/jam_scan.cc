// JamBase::ScanMsg: the statistics scan of one message without a Text
// stream. The header and subfields are read and checked exactly as OpenMsg
// reads them; the leading lines, the body and the trailer lines are put one
// after another in one buffer, the bytes OpenMsg gives Text before it sets
// the origin address, and the MSGID line that address would write is
// accounted for by the shared scan instead of being written. A netmail area
// (where loading also writes INTL, FMPT and TOPT lines) and a name that does
// not start with the byte 1 take the general path.
#include <string_view>

#include "jam/jam_base.h"
#include "msgbase/errors.h"
#include "msgbase/text_scan.h"

namespace kw {

bool JamBase::ScanMsg(const std::string& name, FtnAddress& orig, std::string& line, bool& found) {
  if (TestFlag(kFlagNetmail) || !ScanNameFits(name))
    return MessageBase::ScanMsg(name, orig, line, found);
  CloseMsg();
  int64_t text_offset = 0;
  int32_t text_length = 0;
  if (!LoadStored(text_offset, text_length)) return false;
  // The text is assembled in scan_text_, which keeps its size (up to
  // kScanKeep), so no byte of it is cleared or allocated again from message
  // to message; the body is read in the pieces OpenMsg copies it in, so a
  // failing read fails here as it fails there.
  std::string& buf = scan_text_;
  std::size_t len = 0;
  AppendLines(buf, len, JamLinePlace::kLeading);
  if (buf.size() < len + static_cast<std::size_t>(text_length))
    buf.resize(len + static_cast<std::size_t>(text_length));
  constexpr int32_t kPiece = 1024;
  text_file_->Seek64(text_offset);
  for (int32_t done = 0; done < text_length; done += kPiece) {
    const int32_t n = std::min(kPiece, text_length - done);
    text_file_->Read(buf.data() + len + static_cast<std::size_t>(done), static_cast<uint16_t>(n));
  }
  len += static_cast<std::size_t>(text_length);
  if (text_file_->Status() != StreamOk) {
    ScanDone();
    SetError(kErrJamStream);
    return false;
  }
  AppendTrailer(buf, len);
  const std::string_view t(buf.data(), len);
  ClearAddr(orig);
  if (msg_record_.OrigAddr.Zone != 0) {
    ScanTextWithOrigin(t, msg_record_.OrigAddr, name, orig, line, found, scan_scratch_);
  } else {
    ScanText(t, name, orig, line, found);
  }
  ScanDone();
  MarkLoaded();
  return true;
}

}  // namespace kw

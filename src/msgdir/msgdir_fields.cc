// MsgDirBase: the fields of a message's fixed header (names, addresses,
// attributes, dates, times read) as the message base interface reads and
// sets them.
#include <cstdint>
#include <string>

#include "msgdir/msgdir_base.h"

namespace kw {

// The text runs from the field's start to the first NUL in the encoded record, so a field that
// fills its 36 bytes without one reads on into the next field.
void MsgDirBase::GetFrom(std::string& s) {
  s = MsgHeaderText(header_, MsgTextField::kFrom);
}

void MsgDirBase::GetTo(std::string& s) {
  s = MsgHeaderText(header_, MsgTextField::kTo);
}

void MsgDirBase::GetSubj(std::string& s) {
  s = MsgHeaderText(header_, MsgTextField::kSubject);
}

// Not the clear-then-scan rule of the other formats: a *.MSG header holds
// the net and node of both ends, which stand wherever no control line sets
// them, and a zone that nothing gives is the default zone.
void MsgDirBase::GetOrigAddr(FtnAddress& a) {
  ClearAddr(a);
  a.Net = header_.OrigNet;
  a.Node = header_.OrigNode;
  // Runs after the header's net and node are in place, so that they stand where the control lines
  // give nothing. Without a Text the header alone decides.
  if (text_) MessageBase::GetOrigAddr(a);
  if (a.Zone == 0) a.Zone = kDefaultZone;
}

void MsgDirBase::GetDestAddr(FtnAddress& a) {
  ClearAddr(a);
  a.Net = header_.DestNet;
  a.Node = header_.DestNode;
  if (text_) MessageBase::GetDestAddr(a);
  if (a.Zone == 0) a.Zone = kDefaultZone;
}

void MsgDirBase::GetAddrs(FtnAddress& orig, FtnAddress& dest) {
  ClearAddr(orig);
  orig.Net = header_.OrigNet;
  orig.Node = header_.OrigNode;
  ClearAddr(dest);
  dest.Net = header_.DestNet;
  dest.Node = header_.DestNode;
  if (text_) MessageBase::GetAddrs(orig, dest);
  if (orig.Zone == 0) orig.Zone = kDefaultZone;
  // Filled in last and for each address separately: a zone found in the text is kept, and only one
  // still 0 becomes 2.
  if (dest.Zone == 0) dest.Zone = kDefaultZone;
}

// At most 35 bytes are stored, then a NUL; a longer name is cut. Only header_ changes here, and
// the file keeps its old bytes until a store.
void MsgDirBase::SetFrom(const std::string& s) {
  SetMsgHeaderText(header_, MsgTextField::kFrom, s);
}

void MsgDirBase::SetTo(const std::string& s) {
  SetMsgHeaderText(header_, MsgTextField::kTo, s);
}

void MsgDirBase::SetSubj(const std::string& s) {
  SetMsgHeaderText(header_, MsgTextField::kSubject, s);
}

void MsgDirBase::SetOrigAddr(const FtnAddress& a, bool new_serial) {
  // The header has no zone field, so the zone can only go into the text; with no Text set, just
  // net and node are kept.
  if (text_) MessageBase::SetOrigAddr(a, new_serial);
  header_.OrigNet = a.Net;
  header_.OrigNode = a.Node;
}

void MsgDirBase::SetDestAddr(const FtnAddress& a) {
  if (text_) MessageBase::SetDestAddr(a);
  header_.DestNet = a.Net;
  header_.DestNode = a.Node;
}

void MsgDirBase::SetAddrs(const FtnAddress& orig, const FtnAddress& dest, bool new_serial) {
  if (text_) MessageBase::SetAddrs(orig, dest, new_serial);
  header_.OrigNet = orig.Net;
  header_.OrigNode = orig.Node;
  header_.DestNet = dest.Net;
  header_.DestNode = dest.Node;
}

bool MsgDirBase::TestAttr(uint32_t attr) {
  // The lookup compares whole values, so attr must equal one listed attribute. An unlisted one
  // maps to 0 and tests as false.
  uint16_t m = MapMsgAttr(attr);
  return m != 0 && (header_.Attr & m) != 0;
}

void MsgDirBase::SetAttr(uint32_t attr, bool on) {
  uint16_t m = MapMsgAttr(attr);
  if (m == 0) return;
  if (on) {
    header_.Attr = static_cast<uint16_t>(header_.Attr | m);
  } else {
    header_.Attr = static_cast<uint16_t>(header_.Attr & ~m);
  }
}

void MsgDirBase::GetDateWritten(DateTimeRec& dt) {
  // Read from the header's date text, not from the DateWritten stamp.
  ParseMsgDate(MsgHeaderText(header_, MsgTextField::kDateTime), dt);
}

void MsgDirBase::GetDateArrived(DateTimeRec& dt) {
  UnpackStamp(header_.DateArrived, dt);
}

void MsgDirBase::SetDateWritten(const DateTimeRec& dt) {
  // The date is held twice, as text and as a packed stamp; both are set so that they agree.
  SetMsgHeaderText(header_, MsgTextField::kDateTime, FormatMsgDate(dt));
  header_.DateWritten = PackStamp(dt);
}

void MsgDirBase::SetDateArrived(const DateTimeRec& dt) {
  header_.DateArrived = PackStamp(dt);
}

bool MsgDirBase::IsRead() {
  return header_.TimesRead != 0;
}

void MsgDirBase::SetRead(bool on) {
  // Counts up instead of setting a flag: 2 becomes 3, while off drops any count to 0.
  header_.TimesRead = on ? static_cast<uint16_t>(header_.TimesRead + 1) : uint16_t{0};
}

}  // namespace kw

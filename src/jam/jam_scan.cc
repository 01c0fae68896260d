// JamBase::ScanMsg: the statistics scan of one message without a Text
// stream. The header and subfields are read and checked exactly as OpenMsg
// reads them; the leading lines and the trailer lines are made in one
// buffer, the body stays in the text file's read window where it fits there,
// and the three are scanned as the pieces of the bytes OpenMsg gives Text
// before it sets the origin address (joined where a line runs from one into
// the next, or where the window cannot hold the body). The MSGID line that
// address would write is accounted for by the shared scan instead of being
// written; ScanMsgFields writes it among the leading lines and gives the
// text as those pieces. A netmail area (where loading also writes INTL, FMPT
// and TOPT lines) and a name that does not start with the byte 1 take the
// general path.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "jam/jam_base.h"
#include "msgbase/errors.h"
#include "msgbase/fast_parse.h"
#include "msgbase/text.h"
#include "msgbase/text_lines.h"
#include "msgbase/text_scan.h"

namespace kw {
namespace {

// The line rule of every subfield kind below kRuleKinds, the same as
// JamRuleForKind gives, looked up by index; every kind with a rule is below
// it, so a larger kind has none.
constexpr std::size_t kRuleKinds = 2048;
constexpr auto kRuleTable = [] {
  std::array<const JamLineRule*, kRuleKinds> t{};
  for (std::size_t k = 0; k < kRuleKinds; ++k)
    t[k] = JamRuleForKind(static_cast<uint16_t>(k));
  return t;
}();
static_assert([] {
  for (const JamLineRule& r : kJamLineRules) {
    if (r.kind && *r.kind >= kRuleKinds) return false;
  }
  return true;
}());

inline const JamLineRule* RuleOf(uint16_t kind) {
  return kind < kRuleKinds ? kRuleTable[kind] : nullptr;
}

// The walk of JamSubfieldWalker, inline: the next subfield's kind and data
// from area[offset, limit); false at the end of the list or at a subfield
// whose data runs past the limit.
inline bool NextSubfield(const uint8_t* area, std::size_t limit, std::size_t& offset,
                         uint16_t& kind, std::string_view& data) {
  if (offset > limit || limit - offset < JamSubfield::kSize) return false;
  const uint8_t* h = area + offset;
  const auto len = static_cast<uint32_t>(h[4]) | static_cast<uint32_t>(h[5]) << 8 |
                   static_cast<uint32_t>(h[6]) << 16 | static_cast<uint32_t>(h[7]) << 24;
  if (len > limit - offset - JamSubfield::kSize) return false;
  kind = static_cast<uint16_t>(h[0] | h[1] << 8);
  data = std::string_view(reinterpret_cast<const char*>(h + JamSubfield::kSize), len);
  offset += JamSubfield::kSize + len;
  return true;
}

// memcpy of a few bytes without the call or the string instruction a
// compiler may put in for a copy of unknown length; neither range is read or
// written beyond n bytes. Longer copies go to memcpy.
inline void CopySmall(char* d, const char* s, std::size_t n) {
  if (n > 64) {
    std::memcpy(d, s, n);
    return;
  }
  for (; n >= 16; n -= 16, d += 16, s += 16)
    std::memcpy(d, s, 16);
  if (n >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i)
      d[i] = s[i];
  }
}

// Writes the line of a subfield with rule at buf[len] (buf grows when it
// must) and moves len past it: the prefix, the whole data and a CR, as
// loading writes it.
inline void PutLine(std::string& buf, std::size_t& len, const JamLineRule& rule,
                    std::string_view data) {
  const std::string_view prefix = rule.prefix;
  const std::size_t line = prefix.size() + data.size() + 1;
  if (buf.size() < len + line) buf.resize(len + line);
  char* p = buf.data() + len;
  CopySmall(p, prefix.data(), prefix.size());
  CopySmall(p + prefix.size(), data.data(), data.size());
  p[line - 1] = '\r';
  len += line;
}

// Whether one of the n bytes at p is below limit (at most 128); eight are
// tested at a time.
inline bool HasByteBelow(const char* p, std::size_t n, uint8_t limit) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const auto below = [&](std::size_t at) {
    uint64_t w;
    std::memcpy(&w, p + at, 8);
    return ((w - kOnes * limit) & ~w & kHighs) != 0;
  };
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) {
      if (static_cast<uint8_t>(p[i]) < limit) return true;
    }
    return false;
  }
  // The last word overlaps the one before it where n is no multiple of 8.
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    if (below(i)) return true;
  }
  return below(n - 8);
}

// Whether s starts with the n bytes at p, n known where it is inlined: the
// compare is then made in place of a call (a leading line is tested for
// several words, and a call for each cost more than the compares).
inline bool HasPrefix(std::string_view s, const char* p, std::size_t n) {
  return s.size() >= n && std::memcmp(s.data(), p, n) == 0;
}

// Whether a line is a CHRS or CHARSET line.
inline bool IsCharsetLine(std::string_view l) {
  return l.size() >= 6 && l[1] == 'C' &&
         (HasPrefix(l, "\x01" "CHRS:", 6) || HasPrefix(l, "\x01" "CHARSET:", 9));
}

// The leading lines whose starts are kept while they are made.
constexpr std::size_t kKeptLeading = 32;

// A subfield whose line goes to the trailer, kept from the walk over the
// subfields until the body is in place.
// Plain members, so that an array of them is not cleared before use.
struct TrailerField {
  const JamLineRule* rule;
  const char* data;
  std::size_t size;
};
constexpr std::size_t kKeptTrailer = 32;

// AppendAddr's text of a at out (at most 26 bytes); returns its end.
char* PutAddr(char* out, const FtnAddress& a) {
  constexpr std::size_t kField = 6;  // "-32768"
  const auto put = [&out](int16_t v) { out = std::to_chars(out, out + kField, v).ptr; };
  put(a.Zone);
  *out++ = ':';
  put(a.Net);
  *out++ = '/';
  put(a.Node);
  if (a.Point != 0) {
    *out++ = '.';
    put(a.Point);
  }
  return out;
}

// The text after SetOrigAddr(origin, false) outside a netmail area, made in
// buf[0, len) where that is a plain replacement: the first MSGID line ends
// at a CR that no LF follows, holds no NUL and no more than FindKludge
// gives, and the new line (the lead, origin, and the old line's third word)
// fits SetKludge's 255 bytes; it then takes the old line's place and len is
// moved (kReplaced). Otherwise kNotPlain, or kNoMsgId where there is no
// MSGID line, buf unchanged. The line is looked for in buf[0, region),
// which must be the text's start up to a line end (or all of it); next is
// the text's byte after the region (-1: none), for the test of an LF after
// the line's CR. starts, when not null, are the starts of the region's
// lines, each a control line without CR, LF or NUL before the CR that ends
// it (as the leading lines are where each is known to be one line): the
// control starts and the line's end are then not searched for.
enum class MsgIdEdit { kReplaced, kNoMsgId, kNotPlain };
MsgIdEdit ReplaceMsgId(std::string& buf, std::size_t& len, std::size_t region, int next,
                       const FtnAddress& origin, const std::size_t* starts,
                       std::size_t start_count) {
  const std::string_view t(buf.data(), region);
  std::size_t p = std::string_view::npos;
  // With starts: where the line ends, at the CR before the next start (each
  // line of starts is one line, without CR, LF or NUL before its own CR).
  std::size_t known_end = std::string_view::npos;
  const auto msgid_at = [&](std::size_t at) {
    if (!HasPrefix(t.substr(at), lines::kMsgId.data(), lines::kMsgId.size())) return true;
    p = at;
    return false;
  };
  if (starts != nullptr) {
    for (std::size_t k = 0; k < start_count; ++k) {
      if (msgid_at(starts[k])) continue;
      known_end = (k + 1 < start_count ? starts[k + 1] : region) - 1;
      break;
    }
  } else {
    lines::ForEachControlStart(t, msgid_at);
  }
  if (p == std::string_view::npos) return MsgIdEdit::kNoMsgId;
  // The line's end: the CR before the next start, or else its first CR, LF
  // or NUL (a loop: find_first_of calls memchr for each byte).
  std::size_t e = p;
  if (known_end > p && known_end < region && t[known_end] == '\r') {
    e = known_end;
  } else {
    while (e < region && t[e] != '\r' && t[e] != '\n' && t[e] != '\0')
      ++e;
  }
  if (e == region) e = std::string_view::npos;
  if (e == std::string_view::npos || t[e] != '\r' ||
      (e + 1 < region ? t[e + 1] == '\n' : next == '\n') || e - p > lines::kControlLine - 1u)
    return MsgIdEdit::kNotPlain;
  // The new line, made on the stack. Mostly it is the old line itself (a
  // tosser wrote the origin address there): the old line is the lead, a
  // blank, the address, a blank and a serial without blanks, whose words
  // are the new line's; the text then stays as it is.
  const std::string_view old_line = t.substr(p, e - p);
  char made[kMaxStr + 64];
  char* o = made;
  std::memcpy(o, lines::kMsgId.data(), lines::kMsgId.size());
  o += lines::kMsgId.size();
  *o++ = ' ';
  o = PutAddr(o, origin);
  *o++ = ' ';
  const auto lead_size = static_cast<std::size_t>(o - made);
  if (old_line.size() >= lead_size && old_line.size() <= kMaxStr &&
      std::memcmp(old_line.data(), made, lead_size) == 0 &&
      std::memchr(old_line.data() + lead_size, ' ', old_line.size() - lead_size) == nullptr)
    return MsgIdEdit::kReplaced;
  const std::string_view serial = SpaceWord(old_line, 3);
  const std::size_t made_size = lead_size + serial.size();
  if (made_size > kMaxStr) return MsgIdEdit::kNotPlain;
  if (!serial.empty()) std::memcpy(o, serial.data(), serial.size());  // an empty one may be null
  const std::string_view new_line(made, made_size);
  if (new_line == old_line) return MsgIdEdit::kReplaced;
  const std::size_t new_len = len - (e - p) + new_line.size();
  if (buf.size() < new_len) buf.resize(new_len);
  std::memmove(buf.data() + p + new_line.size(), buf.data() + e, len - e);
  std::memcpy(buf.data() + p, new_line.data(), new_line.size());
  len = new_len;
  return MsgIdEdit::kReplaced;
}

// The text after SetOrigAddr(origin, false) outside a netmail area where
// buf[0, len) holds no MSGID line: a new line where AddKludge puts it (after
// a CR where the text ends without a line end), its serial a stand-in of
// eight hex digits in place of the one loading makes up, which is new at
// every load.
void AddMsgId(std::string& buf, std::size_t& len, const FtnAddress& origin) {
  constexpr std::string_view kSerial = "00000000";
  const std::size_t p = KludgeEndOf(std::string_view(buf.data(), len));
  char made[64];
  char* o = made;
  if (p == len && len > 0 && buf[len - 1] != '\r' && buf[len - 1] != '\n') *o++ = '\r';
  std::memcpy(o, lines::kMsgId.data(), lines::kMsgId.size());
  o += lines::kMsgId.size();
  *o++ = ' ';
  o = PutAddr(o, origin);
  *o++ = ' ';
  std::memcpy(o, kSerial.data(), kSerial.size());
  o += kSerial.size();
  *o++ = '\r';
  const auto n = static_cast<std::size_t>(o - made);
  if (buf.size() < len + n) buf.resize(len + n);
  std::memmove(buf.data() + p + n, buf.data() + p, len - p);
  std::memcpy(buf.data() + p, made, n);
  len += n;
}

}  // namespace

bool JamBase::ScanMsg(const std::string& name, FtnAddress& orig, std::string& line, bool& found) {
  return ScanStored(name, orig, line, found, nullptr, nullptr);
}

bool JamBase::ScanMsgFields(const std::string& name, FtnAddress& orig, std::string& line,
                            bool& found, ScanFields& out) {
  bool fell_back = false;
  const bool ok = ScanStored(name, orig, line, found, &out, &fell_back);
  if (fell_back) return MessageBase::ScanMsgFields(name, orig, line, found, out);
  return ok;
}

bool JamBase::ScanStored(const std::string& name, FtnAddress& orig, std::string& line,
                         bool& found, ScanFields* out, bool* fell_back) {
  if (TestFlag(kFlagNetmail) || !ScanNameFits(name)) {
    if (out != nullptr) {
      *fell_back = true;
      return false;
    }
    return MessageBase::ScanMsg(name, orig, line, found);
  }
  CloseMsg();
  // LoadStored up to the subfields, which one walk below takes together
  // with writing the leading lines: of the header fields only the origin
  // address, which the results depend on (the destination, the names and
  // the subject are left empty: nothing after a scan reads them), and the
  // lines in the order AppendLines puts them.
  ForgetLoaded();
  if (!header_file_) return Refuse(kErrJamStream);
  ResetFiles();
  created_ = false;
  int64_t text_offset = 0;
  int32_t text_length = 0;
  if (!ReadCurrentIndexRecord() || !ReadHeader() || !LocateText(text_offset, text_length))
    return false;
  ClearLoadedFields();
  // The text is assembled in scan_text_, which keeps its size (up to
  // kScanKeep), so no byte of it is cleared or allocated again from message
  // to message.
  std::string& buf = scan_text_;
  std::size_t len = 0;
  uint8_t trailer_places = 0;
  // The trailer subfields in stored order, as far as kKeptTrailer of them;
  // with more, the trailer is walked for again below.
  TrailerField trailer[kKeptTrailer];
  std::size_t trailer_count = 0;
  // The starts of the leading lines while each is known to be one control
  // line.
  std::size_t lead_starts[kKeptLeading];
  std::size_t lead_count = 0;
  bool lead_known = true;
  // A leading line is a CHRS or CHARSET line.
  bool lead_charset = false;
  std::string_view from;
  std::string_view to;
  std::string_view subject;
  {
    std::size_t at = 0;
    uint16_t kind = 0;
    std::string_view data;
    while (NextSubfield(subfields_.data(), subfield_bytes_, at, kind, data)) {
      if (kind == OrigAddrField) {
        (void)ParseAddr(data, msg_record_.OrigAddr);
        continue;
      }
      if (out != nullptr) {
        // The names and the subject as loading takes them: a later subfield
        // of a field replaces an earlier one.
        switch (kind) {
          case SenderNameField:
            from = data.substr(0, kMaxStr);
            continue;
          case ReceiverNameField:
            to = data.substr(0, kMaxStr);
            continue;
          case SubjectField:
            subject = data.substr(0, kMaxStr);
            continue;
          case AttachField:
            if (TestAttr(AttrFileAttach)) subject = data.substr(0, kMaxStr);
            continue;
          case RequestField:
            if (TestAttr(AttrFileRequest)) subject = data.substr(0, kMaxStr);
            continue;
          default:
            break;
        }
      }
      // The other header fields have no line rule.
      const JamLineRule* rule = RuleOf(kind);
      if (rule == nullptr) continue;
      if (rule->place == JamLinePlace::kLeading) {
        // Data below the byte 14 hold no CR or LF: the line is one line,
        // and (its prefix starting with the byte 1) one control line.
        if (lead_known && lead_count < kKeptLeading &&
            !HasByteBelow(data.data(), data.size(), 14)) {
          lead_starts[lead_count++] = len;
        } else {
          lead_known = false;
        }
        const std::size_t start = len;
        PutLine(buf, len, *rule, data);
        if (out != nullptr && !lead_charset) {
          const std::string_view made(buf.data() + start, len - start);
          lead_charset = IsCharsetLine(made);
        }
      } else {
        trailer_places |= PlaceBit(rule->place);
        if (trailer_count < kKeptTrailer) trailer[trailer_count] = {rule, data.data(), data.size()};
        ++trailer_count;
      }
    }
  }
  // The trailer lines, place by place, each place's in stored order.
  auto put_trailer = [&] {
    if (trailer_count <= kKeptTrailer) {
      // Where the subfields come in the order of their places (as a tosser
      // mostly stores them), their lines are made in one pass.
      bool in_order = true;
      for (std::size_t i = 1; in_order && i < trailer_count; ++i)
        in_order = trailer[i - 1].rule->place <= trailer[i].rule->place;
      if (in_order) {
        for (std::size_t i = 0; i < trailer_count; ++i)
          PutLine(buf, len, *trailer[i].rule, {trailer[i].data, trailer[i].size});
        return;
      }
    }
    for (JamLinePlace place : kJamTrailer) {
      if ((trailer_places & PlaceBit(place)) == 0) continue;
      if (trailer_count <= kKeptTrailer) {
        for (std::size_t i = 0; i < trailer_count; ++i) {
          const TrailerField& f = trailer[i];
          if (f.rule->place == place) PutLine(buf, len, *f.rule, {f.data, f.size});
        }
        continue;
      }
      std::size_t at = 0;
      uint16_t kind = 0;
      std::string_view data;
      while (NextSubfield(subfields_.data(), subfield_bytes_, at, kind, data)) {
        const JamLineRule* rule = RuleOf(kind);
        if (rule != nullptr && rule->place == place) PutLine(buf, len, *rule, data);
      }
    }
  };
  text_file_->Seek64(text_offset);
  const auto body_length = static_cast<std::size_t>(std::max<int32_t>(text_length, 0));
  const char* body = nullptr;
  if (text_file_->View(body_length, body)) {
    // The body stays in the text file's read window: the leading lines, the
    // body there and the trailer lines (made after the leading ones) are
    // scanned as three pieces where no line runs from one into the next and
    // the text holds a MSGID line; otherwise they are joined as below. With
    // out, the text goes there as the same pieces, the MSGID line replaced
    // among the leading lines.
    std::size_t leading = len;
    TextPieces pieces;
    pieces.part[0] = std::string_view(buf.data(), leading);
    pieces.part[1] = std::string_view(body, body_length);
    pieces.count = 2;
    if (lead_known) {
      pieces.starts = lead_starts;
      pieces.start_count = lead_count;
    }
    const auto scan = [&] {
      ClearAddr(orig);
      if (msg_record_.OrigAddr.Zone == 0) {
        ScanPieces(pieces, name, orig, line, found);
        return true;
      }
      return ScanPiecesWithOrigin(pieces, msg_record_.OrigAddr, name, orig, line, found,
                                  scan_scratch_);
    };
    // The fields of the text in pieces; false (nothing changed) where the
    // MSGID line to replace is not a plain one among the leading lines.
    const auto give_pieces = [&] {
      if (out == nullptr) return true;
      if (msg_record_.OrigAddr.Zone != 0) {
        const int next = body_length > 0 ? static_cast<unsigned char>(body[0])
                         : len > leading ? static_cast<unsigned char>(buf[leading])
                                         : -1;
        const std::size_t before = len;
        if (ReplaceMsgId(buf, len, leading, next, msg_record_.OrigAddr,
                         lead_known ? lead_starts : nullptr, lead_count) != MsgIdEdit::kReplaced)
          return false;
        leading = leading + len - before;
      }
      // The leading lines are control lines where each is known to be one
      // line (a MSGID line put in place of one is one too); the trailer
      // lines (Via, SEEN-BY and PATH lines) are each one line where no
      // subfield's data hold a CR or LF.
      uint8_t bodiless = 0;
      if (lead_known && !lead_charset) bodiless |= 1u;
      bool trailer_lines = trailer_count <= kKeptTrailer;
      for (std::size_t i = 0; trailer_lines && i < trailer_count; ++i)
        trailer_lines = !HasByteBelow(trailer[i].data, trailer[i].size, 14);
      if (trailer_lines) bodiless |= 4u;
      GiveScanFields(*out, from, to, subject,
                     {std::string_view(buf.data(), leading), std::string_view(body, body_length),
                      std::string_view(buf.data() + leading, len - leading)},
                     bodiless);
      return true;
    };
    // Where no trailer subfield's data hold the byte 1, the control lines
    // of the trailer are its PATH and Via lines, which set no part of the
    // origin and are no MSGID line. They can then change only a search that
    // the leading lines and the body leave unfound, and are made only for
    // it, and for the fields, which take the whole text.
    bool plain_trailer = trailer_count <= kKeptTrailer;
    for (std::size_t i = 0; plain_trailer && i < trailer_count; ++i)
      plain_trailer = std::memchr(trailer[i].data, 1, trailer[i].size) == nullptr;
    const bool body_ends_line =
        body_length == 0 || body[body_length - 1] == '\r' || body[body_length - 1] == '\n';
    bool trailer_made = false;
    if (plain_trailer && (trailer_count == 0 || body_ends_line) && PiecesJoinAtLines(pieces)) {
      if (scan()) {
        if (out != nullptr || (!found && trailer_count > 0)) {
          put_trailer();
          trailer_made = true;
        }
        if (!found && trailer_count > 0) {
          FtnAddress unchanged = orig;
          ScanText(std::string_view(buf.data() + leading, len - leading), name, unchanged, line,
                   found);
        }
        if (give_pieces()) {
          ScanDone();
          MarkLoaded();
          return true;
        }
      }
    } else {
      put_trailer();
      trailer_made = true;
      // Making the trailer lines may have moved the buffer.
      pieces.part[0] = std::string_view(buf.data(), leading);
      pieces.part[2] = std::string_view(buf.data() + leading, len - leading);
      pieces.count = 3;
      if (PiecesJoinAtLines(pieces) && scan() && give_pieces()) {
        ScanDone();
        MarkLoaded();
        return true;
      }
    }
    // Joined: the leading lines, the body and the trailer lines.
    if (!trailer_made) put_trailer();
    const std::size_t trailing = len - leading;
    len = leading + body_length + trailing;
    if (buf.size() < len) buf.resize(len);
    std::memmove(buf.data() + leading + body_length, buf.data() + leading, trailing);
    std::memcpy(buf.data() + leading, body, body_length);
  } else {
    // The body is read in the pieces OpenMsg copies it in, so a failing read
    // fails here as it fails there.
    if (buf.size() < len + body_length) buf.resize(len + body_length);
    constexpr int32_t kPiece = 1024;
    for (int32_t done = 0; done < text_length; done += kPiece) {
      const int32_t n = std::min(kPiece, text_length - done);
      text_file_->Read(buf.data() + len + static_cast<std::size_t>(done),
                       static_cast<uint16_t>(n));
    }
    len += body_length;
    if (text_file_->Status() != StreamOk) {
      ScanDone();
      SetError(kErrJamStream);
      return false;
    }
    put_trailer();
  }
  const std::string_view t(buf.data(), len);
  ClearAddr(orig);
  if (msg_record_.OrigAddr.Zone != 0) {
    ScanTextWithOrigin(t, msg_record_.OrigAddr, name, orig, line, found, scan_scratch_);
  } else {
    ScanText(t, name, orig, line, found);
  }
  if (out != nullptr) {
    if (msg_record_.OrigAddr.Zone != 0) {
      switch (ReplaceMsgId(buf, len, len, -1, msg_record_.OrigAddr, nullptr, 0)) {
        case MsgIdEdit::kReplaced:
          break;
        case MsgIdEdit::kNoMsgId:
          AddMsgId(buf, len, msg_record_.OrigAddr);
          break;
        case MsgIdEdit::kNotPlain:
          ScanDone();
          *fell_back = true;
          return false;
      }
    }
    GiveScanFields(*out, from, to, subject, {std::string_view(buf.data(), len)});
  }
  ScanDone();
  MarkLoaded();
  return true;
}

}  // namespace kw

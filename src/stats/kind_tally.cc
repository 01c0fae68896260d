// KindTally, NameTable and the load of a message for the report kinds.
#include "stats/kind_tally.h"

#include <algorithm>
#include <cstring>

#include "msgbase/stream.h"
#include "msgbase/text.h"

namespace kw {
namespace {

constexpr int64_t kDaySeconds = 86400;

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Eight bytes with the ASCII capitals made small, all at once: a byte gets
// 0x20 when it lies in 'A'..'Z' (its high bit clear and its low seven bits
// at least 'A' and at most 'Z').
uint64_t LowerWord(uint64_t x) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t low7 = x & ~kHigh;
  const uint64_t ge_a = low7 + kOnes * (0x80 - 'A');
  const uint64_t gt_z = low7 + kOnes * (0x7F - 'Z');
  const uint64_t capital = (ge_a ^ gt_z) & ~x & kHigh;
  return x | (capital >> 2);
}

uint64_t LoadWord(const char* p, std::size_t n) {
  unsigned char b[8] = {};
  std::memcpy(b, p, n);
  uint64_t w = 0;
  for (int i = 7; i >= 0; --i)
    w = w << 8 | b[i];
  return w;
}

// A hash of the lower-cased bytes, eight at a time; the length goes in so
// that trailing NULs do not collide with a shorter name.
uint32_t CaseHash(std::string_view s) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    h = (h ^ LowerWord(LoadWord(s.data() + i, 8))) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
  }
  if (i < s.size()) {
    h = (h ^ LowerWord(LoadWord(s.data() + i, s.size() - i))) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
  }
  h *= 0x94D049BB133111EBull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// Most lookups meet the spelling as it is stored: one memcmp decides them.
bool CaseEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

uint64_t AddrKey(const FtnAddress& a) {
  return static_cast<uint64_t>(static_cast<uint16_t>(a.Zone)) << 48 |
         static_cast<uint64_t>(static_cast<uint16_t>(a.Net)) << 32 |
         static_cast<uint64_t>(static_cast<uint16_t>(a.Node)) << 16 |
         static_cast<uint64_t>(static_cast<uint16_t>(a.Point));
}

// A 64-bit mix (the finaliser of splitmix64): every bit of k moves the low
// bits the index takes.
uint64_t Mix(uint64_t k) {
  k ^= k >> 30;
  k *= 0xBF58476D1CE4E5B9ull;
  k ^= k >> 27;
  k *= 0x94D049BB133111EBull;
  return k ^ (k >> 31);
}

// With p a literal the compare is made in place, without a call.
bool StartsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && std::memcmp(s.data(), p.data(), p.size()) == 0;
}

// A line the body does not count (other than a control line): SEEN-BY,
// tear and origin lines. Most lines start with none of 'S', '-' and ' ',
// so the first byte decides almost every line.
bool IsTrailerLine(std::string_view line) {
  switch (line[0]) {
    case 'S':
      return StartsWith(line, "SEEN-BY:");
    case '-':
      return StartsWith(line, "---") && (line.size() == 3 || line[3] == ' ');
    case ' ':
      return StartsWith(line, " * Origin:");
    default:
      return false;
  }
}

// Whether one of the first 10 bytes of line is '>'.
bool Quotes(std::string_view line) {
  const std::size_t n = line.size() < 10 ? line.size() : 10;
  for (std::size_t i = 0; i < n; ++i) {
    if (line[i] == '>') return true;
  }
  return false;
}

}  // namespace

BodyFigures ReadBody(std::string_view text) {
  // Line by line with memchr: scans of the whole text for the bytes that
  // start the lines left out, or the line ends found eight bytes at a time,
  // measured slower on real texts, whose lines are short.
  BodyFigures f;
  bool chrs = false;
  bool charset = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '\n') {  // the LF of a CR LF line end
      ++pos;
      continue;
    }
    std::size_t end = text.find('\r', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line[0] == '\x01') {
      if (!chrs && StartsWith(line, "\x01" "CHRS:")) {
        f.charset = CharsetWord(line.substr(6));
        chrs = true;
      } else if (!chrs && !charset && StartsWith(line, "\x01" "CHARSET:")) {
        f.charset = CharsetWord(line.substr(9));
        charset = true;
      }
      continue;
    }
    if (line.empty()) continue;
    if (IsTrailerLine(line)) continue;
    const auto n = static_cast<int64_t>(line.size());
    f.body += n;
    if (Quotes(line)) f.quoted += n;
  }
  return f;
}

std::string_view StripReplyMarks(std::string_view s) {
  for (;;) {
    if (s.size() < 3 || Lower(s[0]) != 'r' || Lower(s[1]) != 'e') return s;
    std::size_t i = 2;
    if (s[i] == '^') {
      ++i;
      const std::size_t digits = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
      if (i == digits) return s;
    } else if (s[i] == '[') {
      ++i;
      const std::size_t digits = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
      if (i == digits || i >= s.size() || s[i] != ']') return s;
      ++i;
    }
    if (i >= s.size() || s[i] != ':') return s;
    ++i;
    while (i < s.size() && s[i] == ' ')
      ++i;
    s.remove_prefix(i);
  }
}

std::string_view CharsetWord(std::string_view v) {
  const std::size_t b = v.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  v.remove_prefix(b);
  return v.substr(0, v.find(' '));
}

std::size_t NameTable::Find(std::string_view name, uint8_t charset) {
  name = name.substr(0, 65535);
  return FindHashed(name, CaseHash(name), charset);
}

std::size_t NameTable::Find(const NameTable& from, const Row& row, uint8_t charset) {
  return FindHashed(from.Spelling(row), row.hash, charset);
}

std::size_t NameTable::FindHashed(std::string_view name, uint32_t h, uint8_t charset) {
  if ((rows_.size() + 1) * 2 > slots_.size()) Grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = h & mask;; s = (s + 1) & mask) {
    const int32_t r = slots_[s].row;
    if (r < 0) {
      Row row;
      row.offset = bytes_.size();
      row.size = static_cast<uint16_t>(name.size());
      row.hash = h;
      row.charset = charset;
      bytes_.append(name);
      slots_[s] = Slot{h, static_cast<int32_t>(rows_.size())};
      rows_.push_back(row);
      return rows_.size() - 1;
    }
    if (slots_[s].hash != h) continue;
    if (CaseEqual(Spelling(rows_[static_cast<std::size_t>(r)]), name))
      return static_cast<std::size_t>(r);
  }
}

void NameTable::Grow() {
  std::vector<Slot> slots(slots_.empty() ? 64 : slots_.size() * 2);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    std::size_t s = rows_[r].hash & mask;
    while (slots[s].row >= 0)
      s = (s + 1) & mask;
    slots[s] = Slot{rows_[r].hash, static_cast<int32_t>(r)};
  }
  slots_.swap(slots);
}

void NameTable::Clear() {
  rows_ = {};
  slots_ = {};
  bytes_ = {};
}

uint8_t KindTally::CharsetIndex(std::string_view w) {
  for (std::size_t i = 0; i < charsets_.size(); ++i) {
    if (CaseEqual(charsets_[i], w)) return static_cast<uint8_t>(i);
  }
  if (charsets_.size() > 255) return 255;
  charsets_.emplace_back(w);
  return static_cast<uint8_t>(charsets_.size() - 1);
}

void KindTally::AddDate(int64_t key, int64_t messages) {
  if (!dated_ || key < first_) first_ = key;
  if (!dated_ || key > last_) last_ = key;
  dated_ = true;
  // Messages of one day mostly follow each other: the last day's count is
  // kept at hand (a pointer into the map stays valid while it grows).
  const int64_t day = key / kDaySeconds;
  if (day != last_day_ || last_day_count_ == nullptr) {
    last_day_ = day;
    last_day_count_ = &days_[day];
  }
  *last_day_count_ += messages;
}

KindTally::System& KindTally::FindSystem(uint64_t k, const FtnAddress& addr) {
  if ((systems_.size() + 1) * 2 > system_slots_.size()) {
    std::vector<int32_t> slots(system_slots_.empty() ? 64 : system_slots_.size() * 2, -1);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t r = 0; r < systems_.size(); ++r) {
      std::size_t at = Mix(system_keys_[r]) & mask;
      while (slots[at] >= 0)
        at = (at + 1) & mask;
      slots[at] = static_cast<int32_t>(r);
    }
    system_slots_.swap(slots);
  }
  const std::size_t mask = system_slots_.size() - 1;
  for (std::size_t at = Mix(k) & mask;; at = (at + 1) & mask) {
    const int32_t r = system_slots_[at];
    if (r < 0) {
      system_slots_[at] = static_cast<int32_t>(systems_.size());
      system_keys_.push_back(k);
      systems_.emplace_back();
      systems_.back().addr = addr;
      return systems_.back();
    }
    if (system_keys_[static_cast<std::size_t>(r)] == k) return systems_[static_cast<std::size_t>(r)];
  }
}

void KindTally::Add(const KindMessage& m) {
  ++messages_;
  const uint8_t cs = CharsetIndex(m.charset);
  System& sys = FindSystem(AddrKey(m.orig), m.orig);
  ++sys.messages;
  sys.text_bytes += m.text_bytes;
  if (m.dated) {
    if (!sys.dated || m.date_key < sys.first) sys.first = m.date_key;
    if (!sys.dated || m.date_key > sys.last) sys.last = m.date_key;
    sys.dated = true;
  }
  const std::size_t sender = senders_.Find(m.from, cs);
  ++senders_.Rows()[sender].messages;
  if (sender == sender_sizes_.size()) sender_sizes_.emplace_back();
  sender_sizes_[sender].body += m.body_bytes;
  sender_sizes_[sender].quoted += m.quoted_bytes;
  ++recipients_.Rows()[recipients_.Find(m.to, cs)].messages;
  pair_.assign(m.from);
  pair_ += '\0';
  pair_ += m.to;
  ++pairs_.Rows()[pairs_.Find(pair_, cs)].messages;
  ++subjects_.Rows()[subjects_.Find(StripReplyMarks(m.subject), cs)].messages;
  if (!m.dated) {
    ++undated_;
    return;
  }
  AddDate(m.date_key, 1);
  // Day 0 of the count was a Monday.
  ++weekdays_[static_cast<std::size_t>(m.date_key / kDaySeconds % 7)];
  ++hours_[m.hour % 24];
}

void KindTally::Merge(KindTally& from) {
  if (messages_ == 0 && systems_.empty() && senders_.Rows().empty() && recipients_.Rows().empty() &&
      pairs_.Rows().empty() && subjects_.Rows().empty() && charsets_.size() == 1 &&
      days_.empty() && !dated_ && undated_ == 0) {
    // Into an empty tally the rows of from go as they are, in their order.
    *this = std::move(from);
    last_day_count_ = nullptr;
    from = KindTally();
    return;
  }
  messages_ += from.messages_;
  undated_ += from.undated_;
  std::vector<uint8_t> cs(from.charsets_.size());
  for (std::size_t i = 0; i < cs.size(); ++i)
    cs[i] = CharsetIndex(from.charsets_[i]);
  for (const System& s : from.systems_) {
    System& sys = FindSystem(AddrKey(s.addr), s.addr);
    sys.messages += s.messages;
    sys.text_bytes += s.text_bytes;
    if (s.dated) {
      if (!sys.dated || s.first < sys.first) sys.first = s.first;
      if (!sys.dated || s.last > sys.last) sys.last = s.last;
      sys.dated = true;
    }
  }
  const auto merge = [&](NameTable& to, const NameTable& src, std::vector<Sizes>* sizes,
                         const std::vector<Sizes>* src_sizes) {
    for (std::size_t i = 0; i < src.Rows().size(); ++i) {
      const NameTable::Row& r = src.Rows()[i];
      const std::size_t row = to.Find(src, r, cs[r.charset]);
      to.Rows()[row].messages += r.messages;
      if (sizes == nullptr) continue;
      if (row == sizes->size()) sizes->emplace_back();
      (*sizes)[row].body += (*src_sizes)[i].body;
      (*sizes)[row].quoted += (*src_sizes)[i].quoted;
    }
  };
  merge(senders_, from.senders_, &sender_sizes_, &from.sender_sizes_);
  merge(recipients_, from.recipients_, nullptr, nullptr);
  merge(pairs_, from.pairs_, nullptr, nullptr);
  merge(subjects_, from.subjects_, nullptr, nullptr);
  for (const auto& [day, n] : from.days_)
    days_[day] += n;
  last_day_count_ = nullptr;
  if (from.dated_) {
    if (!dated_ || from.first_ < first_) first_ = from.first_;
    if (!dated_ || from.last_ > last_) last_ = from.last_;
    dated_ = true;
  }
  for (std::size_t i = 0; i < weekdays_.size(); ++i)
    weekdays_[i] += from.weekdays_[i];
  for (std::size_t i = 0; i < hours_.size(); ++i)
    hours_[i] += from.hours_[i];
  from = KindTally();
}

std::vector<KindTally::Day> KindTally::Days() const {
  std::vector<Day> days;
  days.reserve(days_.size());
  for (const auto& [day, n] : days_)
    days.push_back(Day{day, n});
  std::sort(days.begin(), days.end(), [](const Day& a, const Day& b) { return a.day < b.day; });
  return days;
}

bool ScanMsgForKinds(MessageBase& base, const std::string& name, FtnAddress& orig,
                     std::string& line, bool& found, const DateWindow& window, KindTally& kinds) {
  // Kept from message to message, per thread, with the memory of its copies.
  thread_local ScanFields fields;
  if (!base.ScanMsgFields(name, orig, line, found, fields)) return false;
  if (!InDateWindow(window, fields.written)) return true;
  KindMessage m;
  m.orig = orig;
  m.from = fields.from;
  m.to = fields.to;
  m.subject = fields.subject;
  const BodyFigures body = ReadBody(fields.text);
  m.charset = body.charset;
  m.text_bytes = static_cast<int64_t>(fields.text.size());
  m.body_bytes = body.body;
  m.quoted_bytes = body.quoted;
  m.dated = DateKey(fields.written, m.date_key);
  m.hour = fields.written.Hour;
  kinds.Add(m);
  return true;
}

}  // namespace kw

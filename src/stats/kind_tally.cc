// KindTally, NameTable and the load of a message for the report kinds.
#include "stats/kind_tally.h"

#include <algorithm>

#include "msgbase/text.h"

namespace kw {
namespace {

constexpr int64_t kDaySeconds = 86400;

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

uint32_t CaseHash(std::string_view s) {
  uint32_t h = 2166136261u;  // FNV-1a over the lower-cased bytes
  for (const char c : s) {
    h ^= static_cast<uint8_t>(Lower(c));
    h *= 16777619u;
  }
  return h;
}

bool CaseEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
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

bool StartsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// A body line, or one of the lines the body does not count.
bool IsBodyLine(std::string_view line) {
  if (!line.empty() && line[0] == '\x01') return false;
  if (StartsWith(line, "SEEN-BY:")) return false;
  if (line == "---" || StartsWith(line, "--- ")) return false;
  if (StartsWith(line, " * Origin:")) return false;
  return true;
}

}  // namespace

void BodyBytes(std::string_view text, int64_t& body, int64_t& quoted) {
  body = 0;
  quoted = 0;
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
    if (!IsBodyLine(line)) continue;
    const auto n = static_cast<int64_t>(line.size());
    body += n;
    if (line.substr(0, 10).find('>') != std::string_view::npos) quoted += n;
  }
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

NameTable::Row& NameTable::Find(std::string_view name, uint8_t charset) {
  if ((rows_.size() + 1) * 2 > slots_.size()) Grow();
  const uint32_t h = CaseHash(name);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = h & mask;; s = (s + 1) & mask) {
    const int32_t r = slots_[s];
    if (r < 0) {
      Row row;
      row.offset = static_cast<uint32_t>(bytes_.size());
      row.size = static_cast<uint32_t>(name.size());
      row.hash = h;
      row.charset = charset;
      bytes_.append(name);
      slots_[s] = static_cast<int32_t>(rows_.size());
      rows_.push_back(row);
      return rows_.back();
    }
    Row& row = rows_[static_cast<std::size_t>(r)];
    if (row.hash == h && CaseEqual(Spelling(row), name)) return row;
  }
}

void NameTable::Grow() {
  std::vector<int32_t> slots(slots_.empty() ? 64 : slots_.size() * 2, -1);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    std::size_t s = rows_[r].hash & mask;
    while (slots[s] >= 0)
      s = (s + 1) & mask;
    slots[s] = static_cast<int32_t>(r);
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
  days_[key / kDaySeconds] += messages;
}

void KindTally::Add(const KindMessage& m) {
  ++messages_;
  const uint8_t cs = CharsetIndex(m.charset);
  auto [it, added] = system_index_.try_emplace(AddrKey(m.orig), static_cast<uint32_t>(systems_.size()));
  if (added) {
    systems_.emplace_back();
    systems_.back().addr = m.orig;
  }
  System& sys = systems_[it->second];
  ++sys.messages;
  sys.text_bytes += m.text_bytes;
  if (m.dated) {
    if (!sys.dated || m.date_key < sys.first) sys.first = m.date_key;
    if (!sys.dated || m.date_key > sys.last) sys.last = m.date_key;
    sys.dated = true;
  }
  NameTable::Row& sender = senders_.Find(m.from, cs);
  ++sender.messages;
  sender.body_bytes += m.body_bytes;
  sender.quoted_bytes += m.quoted_bytes;
  ++recipients_.Find(m.to, cs).messages;
  pair_.assign(m.from);
  pair_ += '\0';
  pair_ += m.to;
  ++pairs_.Find(pair_, cs).messages;
  ++subjects_.Find(StripReplyMarks(m.subject), cs).messages;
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
  messages_ += from.messages_;
  undated_ += from.undated_;
  std::vector<uint8_t> cs(from.charsets_.size());
  for (std::size_t i = 0; i < cs.size(); ++i)
    cs[i] = CharsetIndex(from.charsets_[i]);
  for (const System& s : from.systems_) {
    auto [it, added] = system_index_.try_emplace(AddrKey(s.addr), static_cast<uint32_t>(systems_.size()));
    if (added) {
      systems_.push_back(s);
      continue;
    }
    System& sys = systems_[it->second];
    sys.messages += s.messages;
    sys.text_bytes += s.text_bytes;
    if (s.dated) {
      if (!sys.dated || s.first < sys.first) sys.first = s.first;
      if (!sys.dated || s.last > sys.last) sys.last = s.last;
      sys.dated = true;
    }
  }
  const auto merge = [&](NameTable& to, const NameTable& src) {
    for (const NameTable::Row& r : src.Rows()) {
      NameTable::Row& row = to.Find(src.Spelling(r), cs[r.charset]);
      row.messages += r.messages;
      row.body_bytes += r.body_bytes;
      row.quoted_bytes += r.quoted_bytes;
    }
  };
  merge(senders_, from.senders_);
  merge(recipients_, from.recipients_);
  merge(pairs_, from.pairs_);
  merge(subjects_, from.subjects_);
  for (const auto& [day, n] : from.days_)
    days_[day] += n;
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
  if (!base.OpenMsg()) return false;
  base.GetOrigAddr(orig);
  found = base.FindKludge(name, line);
  DateTimeRec written;
  base.GetDateWritten(written);
  if (InDateWindow(window, written)) {
    // Scratch kept from message to message, per thread.
    thread_local std::string from, to, subject, chrs, text;
    KindMessage m;
    m.orig = orig;
    base.GetFrom(from);
    base.GetTo(to);
    base.GetSubj(subject);
    m.from = from;
    m.to = to;
    m.subject = subject;
    if (base.FindKludge("\x01" "CHRS:", chrs) || base.FindKludge("\x01" "CHARSET:", chrs)) {
      const std::size_t colon = chrs.find(':');
      m.charset = CharsetWord(std::string_view(chrs).substr(colon + 1));
    }
    const int32_t size = base.GetTextSize();
    text.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    base.SeekText(0);
    constexpr int32_t kPiece = 0x8000;
    for (int32_t done = 0; done < size; done += kPiece)
      base.ReadText(text.data() + done, static_cast<uint16_t>(std::min(kPiece, size - done)));
    m.text_bytes = static_cast<int64_t>(text.size());
    BodyBytes(text, m.body_bytes, m.quoted_bytes);
    m.dated = DateKey(written, m.date_key);
    m.hour = written.Hour;
    kinds.Add(m);
  }
  base.CloseMsg();
  return true;
}

}  // namespace kw

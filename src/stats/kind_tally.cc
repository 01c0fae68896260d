// KindTally, NameTable and the load of a message for the report kinds.
#include "stats/kind_tally.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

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

// The n bytes at p (at most 4, at least 1) as a number, the first byte
// lowest; no byte past them is read.
[[gnu::always_inline]] inline uint64_t LoadSmall(const char* p, std::size_t n) {
  const auto at = [p](std::size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(p[i])); };
  if (n == 4) return at(0) | at(1) << 8 | at(2) << 16 | at(3) << 24;
  // Bytes 0, n / 2 and n - 1 are every byte of 1 to 3.
  return at(0) | at(n / 2) << (n / 2 * 8) | at(n - 1) << ((n - 1) * 8);
}

// The n bytes at p (at most 8) as a number, the first byte lowest, the rest
// zero; no byte past them is read. Without a copy of a length known only
// when it runs, which would be a call: a name's last bytes are taken as
// two overlapping halves.
[[gnu::always_inline]] inline uint64_t LoadWord(const char* p, std::size_t n) {
  if (n == 0) return 0;
  if (n <= 4) return LoadSmall(p, n);
  // Bytes n - 4 to n - 1 shifted into place over bytes 0 to 3: where the
  // two overlap they are the same bytes.
  return LoadSmall(p, 4) | LoadSmall(p + n - 4, 4) << ((n - 4) * 8);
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

// Most lookups meet the spelling as it is stored: one compare of the bytes
// decides them, eight at a time for the short names most are.
bool CaseEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const std::size_t n = a.size();
  bool same = true;
  if (n <= 16) {
    std::size_t i = 0;
    for (; i + 8 <= n && same; i += 8)
      same = LoadWord(a.data() + i, 8) == LoadWord(b.data() + i, 8);
    if (same && i < n) same = LoadWord(a.data() + i, n - i) == LoadWord(b.data() + i, n - i);
  } else {
    same = std::memcmp(a.data(), b.data(), n) == 0;
  }
  if (same) return true;
  for (std::size_t i = 0; i < n; ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

FtnAddress AddrOfKey(uint64_t k) {
  FtnAddress a;
  a.Zone = static_cast<int16_t>(static_cast<uint16_t>(k >> 48));
  a.Net = static_cast<int16_t>(static_cast<uint16_t>(k >> 32));
  a.Node = static_cast<int16_t>(static_cast<uint16_t>(k >> 16));
  a.Point = static_cast<int16_t>(static_cast<uint16_t>(k));
  return a;
}

uint64_t AddrKey(const FtnAddress& a) {
  return static_cast<uint64_t>(static_cast<uint16_t>(a.Zone)) << 48 |
         static_cast<uint64_t>(static_cast<uint16_t>(a.Net)) << 32 |
         static_cast<uint64_t>(static_cast<uint16_t>(a.Node)) << 16 |
         static_cast<uint64_t>(static_cast<uint16_t>(a.Point));
}

constexpr std::size_t kLargePage = std::size_t{2} << 20;

}  // namespace

void* AllocateLarge(std::size_t bytes, std::size_t align) {
  if (bytes < kLargePage) return ::operator new(bytes, std::align_val_t(align));
  const std::size_t whole = (bytes + kLargePage - 1) / kLargePage * kLargePage;
  void* p = std::aligned_alloc(kLargePage, whole);
  if (p == nullptr) throw std::bad_alloc();
  // Only a hint: without large pages the array works as well, slower.
  (void)madvise(p, whole, MADV_HUGEPAGE);
  return p;
}

void FreeLarge(void* p, std::size_t bytes, std::size_t align) {
  if (bytes < kLargePage) {
    ::operator delete(p, std::align_val_t(align));
  } else {
    std::free(p);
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

std::size_t NameTable::Find(std::string_view name, uint8_t charset) {
  name = name.substr(0, 65535);
  return FindHashed(name, CaseHash(name), charset);
}

uint32_t NameTable::Hash(std::string_view name) {
  return CaseHash(name.substr(0, 65535));
}

std::size_t NameTable::Find(std::string_view name, uint32_t hash, uint8_t charset) {
  return FindHashed(name.substr(0, 65535), hash, charset);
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
      row.size = static_cast<uint16_t>(name.size());
      row.hash = h;
      row.charset = charset;
      if (name.size() <= kInline) {
        std::memcpy(&row.offset, name.data(), name.size());
      } else {
        row.offset = bytes_.size();
        bytes_.append(name);
      }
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
  Rehash(slots_.empty() ? 64 : slots_.size() * 2);
}

void NameTable::Reserve(std::size_t rows, std::size_t bytes) {
  std::size_t size = slots_.empty() ? 64 : slots_.size();
  while ((rows + 1) * 2 > size)
    size *= 2;
  if (size != slots_.size()) Rehash(size);
  // The rows and spellings grow by doubling, as appends alone would grow
  // them, not by the exact amount of each merge.
  if (rows > rows_.capacity()) rows_.reserve(std::max(rows, rows_.capacity() * 2));
  if (bytes > bytes_.capacity()) bytes_.reserve(std::max(bytes, bytes_.capacity() * 2));
}

void NameTable::Rehash(std::size_t size) {
  LargeVector<Slot> slots(size);
  const std::size_t mask = slots.size() - 1;
  // The slot of a row some rows ahead is asked for while this one is put.
  constexpr std::size_t kAhead = 16;
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    if (r + kAhead < rows_.size()) __builtin_prefetch(&slots[rows_[r + kAhead].hash & mask]);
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
  // Most messages of a base name the charset of the one before.
  if (last_charset_ < charsets_.size() && CaseEqual(charsets_[last_charset_], w))
    return last_charset_;
  last_charset_ = CharsetIndexOf(w);
  return last_charset_;
}

uint8_t KindTally::CharsetIndexOf(std::string_view w) {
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

void KindTally::ReserveSystems(std::size_t systems) const {
  std::size_t size = system_slots_.empty() ? 64 : system_slots_.size();
  while ((systems + 1) * 4 > size * 3)
    size *= 2;
  if (size != system_slots_.size()) {
    LargeVector<SystemSlot> slots(size);
    const std::size_t mask = slots.size() - 1;
    for (const SystemSlot& slot : system_slots_) {
      if (slot.messages == 0) continue;
      std::size_t at = MixKey(slot.key) & mask;
      while (slots[at].messages != 0)
        at = (at + 1) & mask;
      slots[at] = slot;
    }
    system_slots_.swap(slots);
  }
  if (systems > system_keys_.capacity())
    system_keys_.reserve(std::max(systems, system_keys_.capacity() * 2));
}

KindTally::SystemSlot& KindTally::FindSystem(uint64_t k) const {
  if ((system_keys_.size() + 1) * 4 > system_slots_.size() * 3) ReserveSystems(system_keys_.size() + 1);
  const std::size_t mask = system_slots_.size() - 1;
  std::size_t at = MixKey(k) & mask;
  for (; system_slots_[at].messages != 0; at = (at + 1) & mask) {
    if (system_slots_[at].key == k) return system_slots_[at];
  }
  system_slots_[at].key = k;
  system_keys_.push_back(k);
  systems_made_ = false;
  return system_slots_[at];
}

const KindTally::SystemSlot& KindTally::SystemOf(uint64_t k) const {
  const std::size_t mask = system_slots_.size() - 1;
  std::size_t at = MixKey(k) & mask;
  while (system_slots_[at].key != k || system_slots_[at].messages == 0)
    at = (at + 1) & mask;
  return system_slots_[at];
}

const LargeVector<KindTally::System>& KindTally::Systems() const {
  FlushSystems();
  if (systems_made_) return systems_;
  systems_.clear();
  systems_.reserve(system_keys_.size());
  for (const uint64_t k : system_keys_) {
    const SystemSlot& slot = SystemOf(k);
    System& sys = systems_.emplace_back();
    sys.addr = AddrOfKey(k);
    sys.messages = slot.messages;
    sys.text_bytes = slot.text_bytes;
    sys.dated = slot.first_day <= slot.last_day;
    if (sys.dated) {
      sys.first_day = slot.first_day;
      sys.last_day = slot.last_day;
    }
  }
  systems_made_ = true;
  return systems_;
}

void KindTally::ExpectMore(int64_t messages) {
  room_at_ = messages_ + std::max<int64_t>(messages / 32, 4096);
  room_expected_ = messages;
  room_from_messages_ = messages_;
  room_from_rows_ = subjects_.Rows().size();
  room_from_bytes_ = subjects_.SpellingBytes();
}

void KindTally::MakeRoomForSubjects() {
  room_at_ = -1;
  const int64_t seen = messages_ - room_from_messages_;
  const int64_t rest = room_expected_ - seen;
  if (seen <= 0 || rest <= 0) return;
  // The subjects still queued are left out: a few rows.
  const std::size_t rows = subjects_.Rows().size();
  const std::size_t bytes = subjects_.SpellingBytes();
  const double share = std::min(static_cast<double>(rest) / static_cast<double>(seen), 64.0);
  subjects_.Reserve(rows + static_cast<std::size_t>(static_cast<double>(rows - room_from_rows_) * share),
                    bytes + static_cast<std::size_t>(static_cast<double>(bytes - room_from_bytes_) * share));
}

void KindTally::Add(const KindMessage& m) {
  if (messages_ == room_at_) MakeRoomForSubjects();
  ++messages_;
  // Each table is met at a place of its own in memory: the slots of the
  // tables are asked for first, then their rows, then the lookups are made,
  // so that the waits for memory overlap instead of following each other.
  // The system and the subject, whose tables are the large ones, wait for
  // their lookups in queues while the next messages are read.
  const uint32_t from_hash = NameTable::Hash(m.from);
  const uint32_t to_hash = NameTable::Hash(m.to);
  QueueSystem(m);
  senders_.FetchSlot(from_hash);
  recipients_.FetchSlot(to_hash);
  senders_.FetchRow(from_hash);
  recipients_.FetchRow(to_hash);
  const uint8_t cs = CharsetIndex(m.charset);
  const std::size_t sender = senders_.Find(m.from, from_hash, cs);
  if (sender == sender_sizes_.size()) sender_sizes_.emplace_back();
  Sizes& sizes = sender_sizes_[sender];
  ++senders_.Rows()[sender].messages;
  const std::size_t recipient = recipients_.Find(m.to, to_hash, cs);
  ++recipients_.Rows()[recipient].messages;
  PairSlot& pair = FindPair(m, sender, recipient, cs);
  if (++pair.waiting == UINT32_MAX) {
    pairs_.Rows()[static_cast<std::size_t>(pair.row)].messages += pair.waiting;
    pair.waiting = 0;
  }
  pairs_waiting_ = true;
  QueueSubject(StripReplyMarks(m.subject), cs);
  sizes.body += m.body_bytes;
  sizes.quoted += m.quoted_bytes;
  if (!m.dated) {
    ++undated_;
    return;
  }
  AddDate(m.date_key, 1);
  // Day 0 of the count was a Monday.
  ++weekdays_[static_cast<std::size_t>(m.date_key / kDaySeconds % 7)];
  ++hours_[m.hour % 24];
}

KindTally::PairSlot& KindTally::FindPair(const KindMessage& m, std::size_t sender,
                                         std::size_t recipient, uint8_t charset) {
  // Two messages whose senders share a row and whose recipients share a row
  // have pair spellings equal but for case, so the rows of the two name a
  // pair's row as well as its spelling does; the spelling is joined and
  // looked up only for a pair of rows not met before.
  const uint64_t key = static_cast<uint64_t>(sender) << 32 | static_cast<uint64_t>(recipient);
  if ((pair_index_count_ + 1) * 2 > pair_index_.size()) {
    LargeVector<PairSlot> slots(pair_index_.empty() ? 64 : pair_index_.size() * 2);
    const std::size_t mask = slots.size() - 1;
    for (const PairSlot& slot : pair_index_) {
      if (slot.row < 0) continue;
      std::size_t at = MixKey(slot.key) & mask;
      while (slots[at].row >= 0)
        at = (at + 1) & mask;
      slots[at] = slot;
    }
    pair_index_.swap(slots);
  }
  const std::size_t mask = pair_index_.size() - 1;
  std::size_t at = MixKey(key) & mask;
  for (; pair_index_[at].row >= 0; at = (at + 1) & mask) {
    if (pair_index_[at].key == key) return pair_index_[at];
  }
  pair_.assign(m.from);
  pair_ += '\0';
  pair_ += m.to;
  const std::size_t row = pairs_.Find(pair_, charset);
  pair_index_[at] = PairSlot{key, static_cast<int32_t>(row), 0};
  ++pair_index_count_;
  return pair_index_[at];
}

void KindTally::FlushPairs() const {
  if (!pairs_waiting_) return;
  for (PairSlot& slot : pair_index_) {
    if (slot.waiting == 0) continue;
    pairs_.Rows()[static_cast<std::size_t>(slot.row)].messages += slot.waiting;
    slot.waiting = 0;
  }
  pairs_waiting_ = false;
}

void KindTally::QueueSystem(const KindMessage& m) {
  // A system is counted with the next message, its slot fetched meanwhile.
  const uint64_t key = AddrKey(m.orig);
  FetchSystemSlot(key);
  if (system_queued_) CountSystem(system_queue_);
  system_queue_ = QueuedSystem{key, m.text_bytes, m.dated, m.date_key};
  system_queued_ = true;
}

void KindTally::CountSystem(const QueuedSystem& q) const {
  SystemSlot& slot = FindSystem(q.key);
  ++slot.messages;
  slot.text_bytes += q.text_bytes;
  if (q.dated) {
    const auto day = static_cast<int32_t>(q.date_key / kDaySeconds);
    slot.first_day = std::min(slot.first_day, day);
    slot.last_day = std::max(slot.last_day, day);
  }
  systems_made_ = false;
}

void KindTally::FlushSystems() const {
  if (system_queued_) CountSystem(system_queue_);
  system_queued_ = false;
}

void KindTally::QueueSubject(std::string_view subject, uint8_t charset) {
  // A subject is counted three messages after its own: its slot is asked
  // for when it comes, its row with the next message, its spelling with the
  // one after, by when each has long arrived.
  constexpr std::size_t mask = kSubjectQueue - 1;
  QueuedSubject& q = subject_queue_[subject_next_];
  q.text.assign(subject);
  q.hash = NameTable::Hash(q.text);
  q.charset = charset;
  subjects_.FetchSlot(q.hash);
  if (subjects_queued_ >= 1) subjects_.FetchRow(subject_queue_[(subject_next_ - 1) & mask].hash);
  if (subjects_queued_ >= 2)
    subjects_.FetchSpelling(subject_queue_[(subject_next_ - 2) & mask].hash);
  if (subjects_queued_ == kSubjectQueue - 1) {
    const QueuedSubject& oldest = subject_queue_[(subject_next_ - 3) & mask];
    ++subjects_.Rows()[subjects_.Find(oldest.text, oldest.hash, oldest.charset)].messages;
  } else {
    ++subjects_queued_;
  }
  subject_next_ = (subject_next_ + 1) & mask;
}

void KindTally::FlushSubjects() const {
  constexpr std::size_t mask = kSubjectQueue - 1;
  for (std::size_t i = subjects_queued_; i > 0; --i) {
    const QueuedSubject& q = subject_queue_[(subject_next_ - i) & mask];
    ++subjects_.Rows()[subjects_.Find(q.text, q.hash, q.charset)].messages;
  }
  subjects_queued_ = 0;
}

void KindTally::Merge(KindTally& from, std::size_t more) {
  FlushSystems();
  from.FlushSystems();
  FlushSubjects();
  from.FlushSubjects();
  FlushPairs();
  from.FlushPairs();
  if (messages_ == 0 && system_keys_.empty() && senders_.Rows().empty() && recipients_.Rows().empty() &&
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
  // Each loop below asks for the memory of the rows some steps ahead while
  // it adds one, as Add does across messages.
  constexpr std::size_t kAhead = 16;
  const auto merge = [&cs, more](NameTable& to, const NameTable& src, LargeVector<Sizes>* sizes,
                                 const LargeVector<Sizes>* src_sizes) {
    const std::size_t n = src.Rows().size();
    const std::size_t rows_before = to.Rows().size();
    const std::size_t bytes_before = to.SpellingBytes();
    to.Reserve(rows_before + n);
    for (std::size_t i = 0; i < n; ++i) {
      const NameTable::Row& r = src.Rows()[i];
      if (i + kAhead < n) to.FetchSlot(src.Rows()[i + kAhead].hash);
      if (i + kAhead / 2 < n) to.FetchRow(src.Rows()[i + kAhead / 2].hash);
      if (i + kAhead / 4 < n) to.FetchSpelling(src.Rows()[i + kAhead / 4].hash);
      const std::size_t row = to.Find(src, r, cs[r.charset]);
      to.Rows()[row].messages += r.messages;
      if (sizes == nullptr) continue;
      if (row == sizes->size()) sizes->emplace_back();
      (*sizes)[row].body += (*src_sizes)[i].body;
      (*sizes)[row].quoted += (*src_sizes)[i].quoted;
    }
    if (more == 0) return;
    // The room the tallies still to come need, if each brings as many new
    // rows and spelling bytes as this one did.
    const std::size_t rows = to.Rows().size();
    const std::size_t bytes = to.SpellingBytes();
    to.Reserve(rows + (rows - rows_before) * more, bytes + (bytes - bytes_before) * more);
    if (sizes != nullptr && to.Rows().capacity() > sizes->capacity())
      sizes->reserve(to.Rows().capacity());
  };
  // The subjects, which outnumber the other rows by far, are merged on a
  // thread of their own while this one merges the rest: the tables share
  // nothing but the charset indexes, fixed above. The merge of a run's
  // ranges is made on one thread, which would otherwise hold up the reading.
  std::thread subjects;
  if (from.subjects_.Rows().size() >= kSubjectsOnThread) {
    try {
      subjects = std::thread([&] { merge(subjects_, from.subjects_, nullptr, nullptr); });
    } catch (const std::system_error&) {
      // No thread to be had: merged below on this one.
    }
  }
  const std::size_t n = from.system_keys_.size();
  const std::size_t systems_before = system_keys_.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) {
      FetchSystemSlot(from.system_keys_[i + kAhead]);
      from.FetchSystemSlot(from.system_keys_[i + kAhead]);
    }
    const uint64_t k = from.system_keys_[i];
    const SystemSlot& s = from.SystemOf(k);
    SystemSlot& sys = FindSystem(k);
    sys.messages += s.messages;
    sys.text_bytes += s.text_bytes;
    sys.first_day = std::min(sys.first_day, s.first_day);
    sys.last_day = std::max(sys.last_day, s.last_day);
  }
  systems_made_ = false;
  if (more > 0) ReserveSystems(system_keys_.size() + (system_keys_.size() - systems_before) * more);
  merge(senders_, from.senders_, &sender_sizes_, &from.sender_sizes_);
  merge(recipients_, from.recipients_, nullptr, nullptr);
  merge(pairs_, from.pairs_, nullptr, nullptr);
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
  if (subjects.joinable()) {
    subjects.join();
  } else {
    merge(subjects_, from.subjects_, nullptr, nullptr);
  }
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
  thread_local std::string joined;  // the text's pieces, where they must be joined
  if (!base.ScanMsgFields(name, orig, line, found, fields)) return false;
  if (!InDateWindow(window, fields.written)) return true;
  KindMessage m;
  m.orig = orig;
  m.from = fields.from;
  m.to = fields.to;
  m.subject = fields.subject;
  const BodyFigures body = ReadBodyOfPieces(fields.text, fields.text_parts, joined, fields.bodiless);
  m.charset = body.charset;
  m.text_bytes = static_cast<int64_t>(fields.TextSize());
  m.body_bytes = body.body;
  m.quoted_bytes = body.quoted;
  m.dated = DateKey(fields.written, m.date_key);
  m.hour = fields.written.Hour;
  kinds.Add(m);
  return true;
}

}  // namespace kw

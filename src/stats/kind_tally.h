// The counts of the report kinds beside the control-line tally: per system,
// sender, recipient, sender and recipient, subject, and per day, week day and
// hour, with the body and quote bytes of each sender.
//
// A KindTally is filled by one walk (a base, or one range of a base read on a
// worker thread) and merged into the run's in unit order, like the tally:
// every table keeps its rows in the order their keys were first met, so the
// merged tables hold the rows, in the order, that one walk over every message
// gives, and ties in the report fall to the row met first at any thread
// count.
//
// Names, recipients and subjects are kept as stored (bytes), with the
// charset word of the message that first gave the row; the report converts
// them when its form asks for UTF-8.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "msgbase/address.h"
#include "msgbase/message_base.h"
#include "stats/body_scan.h"
#include "stats/date_window.h"

namespace kw {

// The allocator of the large arrays of the kind tables: an array of 2 MiB
// or more is placed on whole 2 MiB pages that the system is asked to back
// with large pages. The lookups of a large table land on random places in
// it, and with pages of 4 KiB nearly every one of them would first wait for
// the translation of its address; a few large pages stay translated.
// Smaller arrays come from the usual allocator.
void* AllocateLarge(std::size_t bytes, std::size_t align);
void FreeLarge(void* p, std::size_t bytes, std::size_t align);
template <class T>
struct LargePageAllocator {
  using value_type = T;
  LargePageAllocator() = default;
  template <class U>
  LargePageAllocator(const LargePageAllocator<U>&) {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(AllocateLarge(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* p, std::size_t n) { FreeLarge(p, n * sizeof(T), alignof(T)); }
  template <class U>
  bool operator==(const LargePageAllocator<U>&) const {
    return true;
  }
};
template <class T>
using LargeVector = std::vector<T, LargePageAllocator<T>>;

// What one message adds to the kind tables.
struct KindMessage {
  FtnAddress orig;
  std::string_view from;
  std::string_view to;
  std::string_view subject;
  std::string_view charset;  // the first word of CHRS or CHARSET; empty: none
  int64_t text_bytes = 0;    // the whole text as stored
  int64_t body_bytes = 0;    // see ReadBody
  int64_t quoted_bytes = 0;
  bool dated = false;        // the date written is a calendar date and time
  int64_t date_key = 0;      // DateKey of the date written, when dated
  uint16_t hour = 0;
};

// The subject without the reply marks at its start: "Re:", "Re^2:",
// "Re[2]:" in any case, repeated, each with the blanks after it.
std::string_view StripReplyMarks(std::string_view subject);

// Rows named by bytes, compared in ASCII case-insensitively, in the order
// first met; the spelling of a row is the one met first. Spellings are kept
// in one block of bytes and indexed by an open-addressing table, so that a
// row costs some 40 bytes beside its spelling.
class NameTable {
 public:
  static constexpr std::size_t kInline = sizeof(std::size_t);
  struct Row {
    // The spelling: bytes [offset, offset + size) of the block, or for a
    // spelling of at most kInline bytes, the bytes of offset itself (a
    // lookup that meets it need not fetch the block's bytes).
    std::size_t offset = 0;
    uint32_t hash = 0;
    uint16_t size = 0;
    uint8_t charset = 0;  // an index into the tally's charset words
    int64_t messages = 0;
  };
  // The index of the row of name (at most 65535 bytes), appended with
  // charset when it is new.
  std::size_t Find(std::string_view name, uint8_t charset);
  // Find with the row's hash known (the hash of a row of another table: a
  // merge need not hash the spelling again).
  std::size_t Find(const NameTable& from, const Row& row, uint8_t charset);
  // The same in three steps, so that the lookups of several tables wait for
  // memory together: the hash of a name (cut as Find cuts it), a hint to
  // fetch the slot the lookup starts at, a hint to fetch the row that slot
  // names (once the slot is at hand), one to fetch that row's spelling (once
  // the row is at hand), and the lookup itself.
  //
  // The hints are inline at every call, always: a function that does no
  // more than fetch is one a compiler may take for a function without any
  // effect, and drop the calls of.
  static uint32_t Hash(std::string_view name);
  [[gnu::always_inline]] void FetchSlot(uint32_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  [[gnu::always_inline]] void FetchRow(uint32_t hash) const {
    if (const Row* row = FirstRowOf(hash)) __builtin_prefetch(row);
  }
  [[gnu::always_inline]] void FetchSpelling(uint32_t hash) const {
    if (const Row* row = FirstRowOf(hash); row != nullptr && row->size > kInline)
      __builtin_prefetch(bytes_.data() + row->offset);
  }
  std::size_t Find(std::string_view name, uint32_t hash, uint8_t charset);
  std::string_view Spelling(const Row& row) const {
    if (row.size <= kInline)
      return std::string_view(reinterpret_cast<const char*>(&row.offset), row.size);
    return std::string_view(bytes_).substr(row.offset, row.size);
  }
  const LargeVector<Row>& Rows() const { return rows_; }
  LargeVector<Row>& Rows() { return rows_; }
  // The bytes of the spellings kept in the block.
  std::size_t SpellingBytes() const { return bytes_.size(); }
  void Clear();
  // Room for rows rows, and for spellings of bytes bytes in all, without a
  // growth of the index on the way.
  void Reserve(std::size_t rows, std::size_t bytes = 0);

 private:
  void Grow();
  void Rehash(std::size_t slots);
  // The row of the first slot of hash's run that holds hash (mostly the row
  // a lookup of hash ends at), null when the run has none.
  [[gnu::always_inline]] const Row* FirstRowOf(uint32_t hash) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
      const Slot& slot = slots_[s];
      if (slot.row < 0) return nullptr;
      if (slot.hash == hash) return &rows_[static_cast<std::size_t>(slot.row)];
    }
  }
  std::size_t FindHashed(std::string_view name, uint32_t hash, uint8_t charset);
  // A row index (-1 empty) with its hash, so that a probe reads the row
  // only when the hashes match.
  struct Slot {
    uint32_t hash = 0;
    int32_t row = -1;
  };
  LargeVector<Row> rows_;
  LargeVector<Slot> slots_;  // a power of two, at most half full
  std::basic_string<char, std::char_traits<char>, LargePageAllocator<char>> bytes_;
};

// A 64-bit mix (the finaliser of splitmix64): every bit of k moves the low
// bits an index takes.
inline uint64_t MixKey(uint64_t k) {
  k ^= k >> 30;
  k *= 0xBF58476D1CE4E5B9ull;
  k ^= k >> 27;
  k *= 0x94D049BB133111EBull;
  return k ^ (k >> 31);
}

class KindTally {
 public:
  struct System {
    FtnAddress addr;
    int64_t messages = 0;
    int64_t text_bytes = 0;
    bool dated = false;
    int64_t first_day = 0;  // the earliest and the latest day written (as Day::day)
    int64_t last_day = 0;
  };
  struct Day {
    int64_t day = 0;  // DateKey / seconds of a day
    int64_t messages = 0;
  };

  // The body and quoted bytes of a sender.
  struct Sizes {
    int64_t body = 0;
    int64_t quoted = 0;
  };

  // Counts m. Its subject is looked up a few messages later, so that the
  // memory its row needs arrives while the next messages are read; Subjects
  // and Merge count the subjects still waiting first.
  void Add(const KindMessage& m);
  // Adds every row of from, in its order. from is left with its rows, for
  // its owner to free (a reader thread, not the one merging), except when
  // this tally was empty: its rows are then moved here.
  //
  // more: how many tallies like from (the ranges of one base) are still to
  // be merged after it. Each table then makes room at once for as many new
  // rows again per tally as from brought, rather than growing step by step
  // (a growth of a large table moves all of it, while the reading waits
  // on the merge).
  void Merge(KindTally& from, std::size_t more = 0);
  // Tells the tally that about messages more messages are to be added (a
  // base read on one thread). Once a thirty-second of them (at least 4096)
  // have been, the subjects' table makes room at once for as many new
  // subjects again for each such share still to come, instead of growing
  // step by step: a growth of a large table moves all of it. Subjects are
  // the table whose rows keep coming, one for most messages; the others'
  // rows repeat, and theirs would be too much room.
  void ExpectMore(int64_t messages);

  const LargeVector<System>& Systems() const;
  // Senders (with their body and quoted bytes), recipients, sender and
  // recipient pairs (the spelling "from", a NUL and "to") and subjects.
  const NameTable& Senders() const { return senders_; }
  // By the index of a sender's row.
  const LargeVector<Sizes>& SenderSizes() const { return sender_sizes_; }
  const NameTable& Recipients() const { return recipients_; }
  const NameTable& Pairs() const {
    FlushPairs();
    return pairs_;
  }
  const NameTable& Subjects() const {
    FlushSubjects();
    return subjects_;
  }
  // The charset word of a row (empty: the message named none).
  std::string_view Charset(uint8_t index) const { return charsets_[index]; }
  // The days with messages, in date order.
  std::vector<Day> Days() const;
  const std::array<int64_t, 7>& Weekdays() const { return weekdays_; }  // Monday first
  const std::array<int64_t, 24>& Hours() const { return hours_; }
  int64_t Messages() const { return messages_; }
  int64_t Undated() const { return undated_; }
  bool Dated() const { return dated_; }
  int64_t First() const { return first_; }
  int64_t Last() const { return last_; }

 private:
  // The index of charset word w; words past the 255th share the last index
  // (which the report then converts from the default).
  uint8_t CharsetIndex(std::string_view w);
  uint8_t CharsetIndexOf(std::string_view w);
  uint8_t last_charset_ = 0;  // the index CharsetIndex gave last
  void AddDate(int64_t key, int64_t messages);

  // The counts of a system where the system table keeps them: the slot
  // itself, half a cache line, so that a lookup reads one place in memory.
  // The days are those of DateKeys, which lie within 32 bits.
  struct alignas(32) SystemSlot {
    uint64_t key = 0;
    int64_t messages = 0;  // 0: an empty slot
    int64_t text_bytes = 0;
    int32_t first_day = INT32_MAX;  // above last_day: no date met yet
    int32_t last_day = INT32_MIN;
  };
  // The slot of the system with address key k, taken (with no messages yet)
  // when it is new.
  SystemSlot& FindSystem(uint64_t k) const;
  // Room for systems systems in the slots without a growth on the way.
  void ReserveSystems(std::size_t systems) const;
  // The slot of k, which the table holds.
  const SystemSlot& SystemOf(uint64_t k) const;
  // A fetch hint for FindSystem(k), inline as NameTable's are.
  [[gnu::always_inline]] void FetchSystemSlot(uint64_t k) const {
    if (!system_slots_.empty())
      __builtin_prefetch(&system_slots_[MixKey(k) & (system_slots_.size() - 1)]);
  }

  // Filled by Add (with the queue below) and by Merge, emptied of what waits
  // by FlushSystems, which any reader of the systems calls first, as the
  // subjects'. Open addressing by address key; a power of two, at most
  // three quarters full (two slots share a cache line, so that a probe past
  // the first slot mostly stays within the line, and the table of each of a
  // run's ranges stays small).
  mutable LargeVector<SystemSlot> system_slots_;
  // The address keys in the order first met.
  mutable LargeVector<uint64_t> system_keys_;
  // The rows Systems() gives, made from the two above when asked for.
  mutable LargeVector<System> systems_;
  mutable bool systems_made_ = true;
  // The system of the last message, waiting for its lookup while its slot
  // is fetched.
  struct QueuedSystem {
    uint64_t key = 0;
    int64_t text_bytes = 0;
    bool dated = false;
    int64_t date_key = 0;
  };
  void QueueSystem(const KindMessage& m);
  void CountSystem(const QueuedSystem& q) const;
  void FlushSystems() const;
  mutable QueuedSystem system_queue_;
  mutable bool system_queued_ = false;
  // What ExpectMore was told and found: the message count at which the
  // subjects are made room for (-1: none), and the messages, subjects and
  // spelling bytes when it was told.
  void MakeRoomForSubjects();
  int64_t room_at_ = -1;
  int64_t room_expected_ = 0;
  int64_t room_from_messages_ = 0;
  std::size_t room_from_rows_ = 0;
  std::size_t room_from_bytes_ = 0;
  int64_t last_day_ = -1;            // the day of the last message added
  int64_t* last_day_count_ = nullptr;  // its count in days_
  NameTable senders_;
  LargeVector<Sizes> sender_sizes_;
  NameTable recipients_;
  // Its rows' counts are those of Add's messages only once FlushPairs has
  // added what waits in pair_index_; Pairs and Merge call it first.
  mutable NameTable pairs_;
  // The pair row of a sender row and a recipient row met before (the key
  // sender << 32 | recipient), open addressing, a power of two, at most
  // half full; rows of pairs merged from another tally are looked up by
  // their spelling when first met here. Each slot counts the messages of
  // its pair until they are added to the row: a message then meets one
  // place in memory for its pair, not two.
  struct PairSlot {
    uint64_t key = 0;
    int32_t row = -1;
    uint32_t waiting = 0;  // messages not yet in the row's count
  };
  PairSlot& FindPair(const KindMessage& m, std::size_t sender, std::size_t recipient,
                     uint8_t charset);
  void FlushPairs() const;
  mutable LargeVector<PairSlot> pair_index_;
  std::size_t pair_index_count_ = 0;
  mutable bool pairs_waiting_ = false;
  // With the queue below, filled by Add and emptied by FlushSubjects, which
  // any reader of the subjects calls first (a table that is complete once
  // read, as if every lookup had been made at once).
  mutable NameTable subjects_;
  std::vector<std::string> charsets_{std::string()};
  std::unordered_map<int64_t, int64_t> days_;
  std::array<int64_t, 7> weekdays_{};
  std::array<int64_t, 24> hours_{};
  int64_t messages_ = 0;
  int64_t undated_ = 0;
  bool dated_ = false;
  int64_t first_ = 0;
  int64_t last_ = 0;
  std::string pair_;  // scratch
  void QueueSubject(std::string_view subject, uint8_t charset);
  void FlushSubjects() const;
  // The subjects waiting for their lookup: a ring, the next one going in at
  // subject_next_, the subjects_queued_ before it waiting.
  struct QueuedSubject {
    std::string text;
    uint32_t hash = 0;
    uint8_t charset = 0;
  };
  static constexpr std::size_t kSubjectQueue = 4;
  // From this many subjects on, a merge takes them on a thread of its own.
  static constexpr std::size_t kSubjectsOnThread = 4096;
  std::array<QueuedSubject, kSubjectQueue> subject_queue_;
  std::size_t subject_next_ = 0;
  mutable std::size_t subjects_queued_ = 0;
};

// The load of one message for the kinds, in place of ScanMsg: ScanMsgFields
// gives the origin address and the first control line called name (as
// ScanMsg gives them); when the date written lies within window, the
// message's sender, recipient, subject, charset line and text are added to
// kinds. False when the message cannot be loaded.
bool ScanMsgForKinds(MessageBase& base, const std::string& name, FtnAddress& orig,
                     std::string& line, bool& found, const DateWindow& window, KindTally& kinds);

}  // namespace kw

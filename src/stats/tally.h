// The statistics: one TallyEntry per distinct pair of origin address and
// control-line value, kept in the order the pairs were first seen, and the
// three operations of a report pass (cut, merge, order).
//
// The operations are the straightforward nested scans made fast: the scan
// looks pairs up in a hash index instead of walking the list (open
// addressing over a flat table, the keys packed in one buffer, so a lookup
// touches two cache lines), the merge groups equal values with a hash map,
// and the report order is a stable sort.
// The resulting entries, their order and the order of the report lines are
// exactly those of the nested scans.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/address.h"

namespace kw {

struct TallyEntry {
  FtnAddress Addr;
  std::string Value;  // the control line with '@' in place of its first byte
  int32_t Count = 1;  // (address, value) pairs this entry stands for
};

// Called before entry i is handled; false stops the operation.
using CutStep = std::function<bool(int32_t i)>;
// Called before survivor i is merged with the later entries of its value:
// size is the number of entries the list holds at that moment and merges
// tells whether any entry is merged into survivor i. false stops the merge.
using MergeStep = std::function<bool(int32_t i, int32_t size, bool merges)>;

// Cuts value before its n-th space (the n-th space and the rest go); a value
// with fewer than n spaces stays whole.
std::string_view CutValue(std::string_view value, int n);

class TallyList {
 public:
  int32_t Size() const { return static_cast<int32_t>(entries_.size()); }
  const TallyEntry& At(int32_t i) const { return entries_[static_cast<std::size_t>(i)]; }
  const std::vector<TallyEntry>& Entries() const { return entries_; }

  // Adds the pair at the end unless an entry with the same address and the
  // same value (byte for byte) exists; true when an entry was added.
  bool Add(const FtnAddress& addr, std::string_view value);
  // Add for entry e of from (a tally still being filled, with its index),
  // with the hash from has for it; the value moves out of from's entry.
  bool AddFrom(TallyList& from, int32_t e);

  // Cuts every value with CutValue(value, n). Afterwards Add is no longer
  // meaningful; the scan is over.
  [[nodiscard]] bool CutAll(int n, const CutStep& step);

  // Merges entries with equal values into the first of each group, which
  // keeps its position and address and gets the sum of the group's counts.
  // When step stops the merge the list is left unchanged.
  [[nodiscard]] bool MergeIdentical(const MergeStep& step);

  // The indexes of the report lines: by descending Count, equal counts in
  // list order; entries with a Count of 0 or less are never reported.
  std::vector<int32_t> ReportOrder() const;

  // The number of distinct addresses among the entries.
  int32_t DistinctAddresses() const;

  void Clear();

 private:
  // The index of the scan: slots_ (a power of two, at most half full) holds
  // entry numbers (-1: empty) with the high half of their key's hash and
  // where the key lies, so that a lookup reads one slot and one key. Entry
  // i's record in keys_ starts at key_starts_[i]: the key's length in 4
  // bytes, then the key, its address as 8 bytes and then its value.
  struct Slot {
    uint32_t tag = 0;
    int32_t entry = -1;
    std::size_t key_start = 0;
  };
  void GrowIndex();
  void DropIndex();
  // The slot of key (address key and value) with hash h: the slot of its
  // entry, or the empty slot where it goes. Grows the index first when
  // one more entry would fill it more than half.
  std::size_t FindSlot(std::string_view key, uint64_t h);
  // Puts a new entry for key into the empty slot slot.
  void Append(std::size_t slot, std::string_view key, uint64_t h, const FtnAddress& addr,
              std::string value);

  std::vector<TallyEntry> entries_;
  std::vector<Slot> slots_;
  std::vector<uint64_t> hashes_;
  std::string keys_;
  std::vector<std::size_t> key_starts_{0};
  std::string key_;
};

}  // namespace kw

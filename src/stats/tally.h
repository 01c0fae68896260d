// The statistics: one TallyEntry per distinct pair of origin address and
// control-line value, kept in the order the pairs were first seen, and the
// three operations of a report pass (cut, merge, order).
//
// The operations are the straightforward nested searches made fast: adding
// looks pairs up in a hash index instead of walking the list (open
// addressing over flat tables, see below), the merge groups equal values with a hash map,
// and the report order is a stable sort.
// The resulting entries, their order and the order of the report lines are
// exactly those of the nested searches.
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
// Called after entry e of the tally being added was handled; added tells
// whether it was new. false stops the adding.
using AddStep = std::function<bool(int32_t e, bool added)>;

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
  // Add for every entry of from (a tally still being filled, with its
  // index), in its order, with a step after each; the values of the entries
  // added move out of from. Returns false when step stopped it (the entries
  // after the one it stopped at are not added).
  [[nodiscard]] bool AddAllFrom(TallyList& from, const AddStep& step);

  // Cuts every value with CutValue(value, n). Afterwards Add is no longer
  // meaningful; the reading is over.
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
  // The index of the pairs. Every distinct value gets a value number:
  // value_slots_ (a power of two, at most half full) holds value numbers
  // (-1: empty) with the high half of their hash, the bytes of value v are
  // value_bytes_[value_starts_[v], value_starts_[v + 1]). A pair's slot in
  // pair_slots_ (a power of two, at most three quarters full) is found from
  // its address and the hash of its value alone, and holds the address, the
  // value number and the high half of the value's hash: an Add of a known
  // pair hashes the value once, reads one slot's cache line and compares the
  // value with the bytes of the one value number the slot names (a table a
  // base holds few of, so in the caches), and looks at the value index only
  // when the pair is new.
  struct PairSlot {
    uint64_t addr = 0;   // the address as one number
    uint32_t value = 0;  // the value number + 1; 0: empty
    uint32_t tag = 0;    // the high half of the value's hash
  };
  struct ValueSlot {
    uint32_t tag = 0;
    int32_t value = -1;  // -1: empty
  };
  void DropIndex();
  std::string_view ValueAt(uint32_t v) const;
  // The number of value (with hash h), a new one when it is not known yet.
  uint32_t ValueNumber(std::string_view value, uint64_t h);
  // Doubles pair_slots_ (the first time: makes it), placing every pair anew.
  void GrowPairs();
  // The slot of the pair (addr, value number v) whose value has hash vh:
  // the slot that holds it, or the empty slot where it goes.
  std::size_t FindPair(uint64_t addr, uint32_t v, uint64_t vh) const;

  std::vector<TallyEntry> entries_;
  std::vector<PairSlot> pair_slots_;
  std::vector<ValueSlot> value_slots_;
  std::vector<uint64_t> value_hashes_;
  std::string value_bytes_;
  std::vector<std::size_t> value_starts_{0};
  std::vector<uint32_t> entry_values_;  // the value number of each entry
};

}  // namespace kw

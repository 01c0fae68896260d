// TallyList: the hash index of the pairs, cutting, merging and report order.
#include "stats/tally.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <unordered_set>

namespace kw {
namespace {

// The address as one number: equal exactly when all four parts are.
uint64_t AddrNumber(const FtnAddress& a) {
  const auto field = [](int16_t v) { return static_cast<uint64_t>(static_cast<uint16_t>(v)); };
  return field(a.Zone) << 48 | field(a.Net) << 32 | field(a.Node) << 16 | field(a.Point);
}

uint64_t HashBytes(std::string_view key) {
  uint64_t h = 0x243F6A8885A308D3ull ^ key.size();
  std::size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, key.data() + i, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 32;
  }
  uint64_t w = 0;
  if (i < key.size()) std::memcpy(&w, key.data() + i, key.size() - i);
  h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

// The home of a pair: its address mixed with the hash of its value, so that
// a pair is placed without knowing its value number.
uint64_t HashPair(uint64_t addr, uint64_t value_hash) {
  uint64_t h = value_hash ^ (addr * 0x9E3779B97F4A7C15ull);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

// Whether one more than count entries would fill slots more than half.
template <typename Slot>
bool Full(const std::vector<Slot>& slots, std::size_t count) {
  return (count + 1) * 2 > slots.size();
}

// Whether one more than count entries would fill the pair slots more than
// three quarters: the pair index is the one table of the scan too large for
// the processor's caches, and at that load a lookup still reads one or two
// cache lines, while the table takes half the memory.
bool PairsFull(std::size_t slots, std::size_t count) {
  return (count + 1) * 4 > slots * 3;
}

std::size_t GrownSize(std::size_t size) {
  return size == 0 ? 64 : size * 2;
}

}  // namespace

std::string_view CutValue(std::string_view value, int n) {
  int spaces = 0;
  for (std::size_t pos = 0; pos < value.size(); ++pos) {
    if (value[pos] != ' ') continue;
    ++spaces;
    if (spaces == n) return value.substr(0, pos);
  }
  return value;
}

void TallyList::DropIndex() {
  std::vector<PairSlot>().swap(pair_slots_);
  std::vector<ValueSlot>().swap(value_slots_);
  std::vector<uint64_t>().swap(value_hashes_);
  std::string().swap(value_bytes_);
  std::vector<std::size_t>(1, 0).swap(value_starts_);
  std::vector<uint32_t>().swap(entry_values_);
}

std::string_view TallyList::ValueAt(uint32_t v) const {
  const std::size_t start = value_starts_[v];
  return std::string_view(value_bytes_).substr(start, value_starts_[v + 1] - start);
}

uint32_t TallyList::ValueNumber(std::string_view value, uint64_t h) {
  const std::size_t count = value_hashes_.size();
  if (Full(value_slots_, count)) {
    value_slots_.assign(GrownSize(value_slots_.size()), ValueSlot{});
    const std::size_t mask = value_slots_.size() - 1;
    for (std::size_t v = 0; v < count; ++v) {
      std::size_t i = value_hashes_[v] & mask;
      while (value_slots_[i].value >= 0)
        i = (i + 1) & mask;
      value_slots_[i] = {static_cast<uint32_t>(value_hashes_[v] >> 32), static_cast<int32_t>(v)};
    }
  }
  const std::size_t mask = value_slots_.size() - 1;
  const auto tag = static_cast<uint32_t>(h >> 32);
  std::size_t i = h & mask;
  for (; value_slots_[i].value >= 0; i = (i + 1) & mask) {
    const ValueSlot& slot = value_slots_[i];
    if (slot.tag == tag && ValueAt(static_cast<uint32_t>(slot.value)) == value)
      return static_cast<uint32_t>(slot.value);
  }
  value_slots_[i] = {tag, static_cast<int32_t>(count)};
  value_hashes_.push_back(h);
  value_bytes_.append(value);
  value_starts_.push_back(value_bytes_.size());
  return static_cast<uint32_t>(count);
}

void TallyList::GrowPairs() {
  std::vector<PairSlot> old(GrownSize(pair_slots_.size()));
  old.swap(pair_slots_);
  const std::size_t mask = pair_slots_.size() - 1;
  for (const PairSlot& slot : old) {
    if (slot.value == 0) continue;
    std::size_t i = HashPair(slot.addr, value_hashes_[slot.value - 1]) & mask;
    while (pair_slots_[i].value != 0)
      i = (i + 1) & mask;
    pair_slots_[i] = slot;
  }
}

std::size_t TallyList::FindPair(uint64_t addr, uint32_t v, uint64_t vh) const {
  const std::size_t mask = pair_slots_.size() - 1;
  std::size_t i = HashPair(addr, vh) & mask;
  for (; pair_slots_[i].value != 0; i = (i + 1) & mask) {
    if (pair_slots_[i].addr == addr && pair_slots_[i].value == v + 1) return i;
  }
  return i;
}

// A known pair costs the hash of its value and the probe of its slots; the
// value index is asked only for a new pair, whose slot the probe has found.
bool TallyList::Add(const FtnAddress& addr, std::string_view value) {
  const uint64_t a = AddrNumber(addr);
  const uint64_t vh = HashBytes(value);
  if (PairsFull(pair_slots_.size(), entries_.size())) GrowPairs();
  const std::size_t mask = pair_slots_.size() - 1;
  const auto tag = static_cast<uint32_t>(vh >> 32);
  std::size_t i = HashPair(a, vh) & mask;
  for (; pair_slots_[i].value != 0; i = (i + 1) & mask) {
    const PairSlot& slot = pair_slots_[i];
    if (slot.addr == a && slot.tag == tag && ValueAt(slot.value - 1) == value) return false;
  }
  const uint32_t v = ValueNumber(value, vh);
  pair_slots_[i] = {a, v + 1, tag};
  entry_values_.push_back(v);
  TallyEntry& entry = entries_.emplace_back();
  entry.Addr = addr;
  entry.Value = value;
  return true;
}

// The entries of from are distinct pairs, so whether one of them is new
// depends only on the pairs held before from is added: all of them are
// looked up first, in the order of their home slots, so that the lookups
// walk forward through the index instead of jumping about it, and then
// added in from's order.
bool TallyList::AddAllFrom(TallyList& from, const AddStep& step) {
  const std::size_t n = from.entries_.size();
  // from's value numbers, each looked up here once: kNone while not yet.
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> from_values(from.value_hashes_.size(), kNone);
  std::vector<uint32_t> values(n);
  std::vector<uint64_t> addrs(n);
  std::vector<uint64_t> value_hashes(n);
  std::vector<uint64_t> hashes(n);
  for (std::size_t e = 0; e < n; ++e) {
    const uint32_t fv = from.entry_values_[e];
    if (from_values[fv] == kNone)
      from_values[fv] = ValueNumber(from.ValueAt(fv), from.value_hashes_[fv]);
    values[e] = from_values[fv];
    addrs[e] = AddrNumber(from.entries_[e].Addr);
    value_hashes[e] = from.value_hashes_[fv];
    hashes[e] = HashPair(addrs[e], value_hashes[e]);
  }
  std::vector<bool> known(n, false);
  if (!pair_slots_.empty()) {
    const std::size_t mask = pair_slots_.size() - 1;
    constexpr int kBucketBits = 12;
    const int bits = std::bit_width(mask);
    const int shift = bits > kBucketBits ? bits - kBucketBits : 0;
    std::vector<uint32_t> starts((mask >> shift) + 2, 0);
    for (const uint64_t h : hashes)
      ++starts[((h & mask) >> shift) + 1];
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    std::vector<uint32_t> order(n);
    for (std::size_t e = 0; e < n; ++e)
      order[starts[(hashes[e] & mask) >> shift]++] = static_cast<uint32_t>(e);
    for (const uint32_t e : order)
      known[e] = pair_slots_[FindPair(addrs[e], values[e], value_hashes[e])].value != 0;
  }
  for (std::size_t e = 0; e < n; ++e) {
    bool added = false;
    if (!known[e]) {
      if (PairsFull(pair_slots_.size(), entries_.size())) GrowPairs();
      const std::size_t i = FindPair(addrs[e], values[e], value_hashes[e]);
      if (pair_slots_[i].value == 0) {
        pair_slots_[i] = {addrs[e], values[e] + 1, static_cast<uint32_t>(value_hashes[e] >> 32)};
        entry_values_.push_back(values[e]);
        added = true;
      }
    }
    if (added) {
      TallyEntry& source = from.entries_[e];
      TallyEntry& entry = entries_.emplace_back();
      entry.Addr = source.Addr;
      entry.Value = std::move(source.Value);
    }
    if (!step(static_cast<int32_t>(e), added)) return false;
  }
  return true;
}

bool TallyList::CutAll(int n, const CutStep& step) {
  DropIndex();
  for (int32_t i = 0; i < Size(); ++i) {
    if (!step(i)) return false;
    std::string& value = entries_[static_cast<std::size_t>(i)].Value;
    value.resize(CutValue(value, n).size());
  }
  return true;
}

bool TallyList::MergeIdentical(const MergeStep& step) {
  DropIndex();
  const std::size_t n = entries_.size();
  // group[k]: the survivor slot of entry k; sizes[s]: entries in slot s.
  std::vector<int32_t> group(n);
  std::vector<int32_t> sizes;
  {
    // The groups by value: open addressing as in the pairs' value index,
    // a slot naming a group, whose first entry holds the value.
    std::vector<int32_t> firsts;
    std::vector<ValueSlot> slots(GrownSize(std::bit_ceil(n)));
    const std::size_t mask = slots.size() - 1;
    for (std::size_t k = 0; k < n; ++k) {
      const std::string& value = entries_[k].Value;
      const uint64_t h = HashBytes(value);
      const auto tag = static_cast<uint32_t>(h >> 32);
      std::size_t i = h & mask;
      for (; slots[i].value >= 0; i = (i + 1) & mask) {
        if (slots[i].tag == tag &&
            entries_[static_cast<std::size_t>(firsts[static_cast<std::size_t>(slots[i].value)])]
                    .Value == value)
          break;
      }
      if (slots[i].value < 0) {
        slots[i] = {tag, static_cast<int32_t>(sizes.size())};
        firsts.push_back(static_cast<int32_t>(k));
        sizes.push_back(0);
      }
      group[k] = slots[i].value;
      ++sizes[static_cast<std::size_t>(slots[i].value)];
    }
  }
  // The nested search shows survivor i while the list still holds the
  // not-yet-merged duplicates of every later survivor.
  int32_t size = static_cast<int32_t>(n);
  for (std::size_t s = 0; s < sizes.size(); ++s) {
    if (!step(static_cast<int32_t>(s), size, sizes[s] > 1)) return false;
    size -= sizes[s] - 1;
  }
  std::vector<TallyEntry> merged;
  merged.reserve(sizes.size());
  for (std::size_t k = 0; k < n; ++k) {
    const auto slot = static_cast<std::size_t>(group[k]);
    if (slot == merged.size()) {
      merged.push_back(std::move(entries_[k]));
    } else {
      // Two's-complement sum, as a 32-bit counter would wrap.
      TallyEntry& target = merged[slot];
      target.Count = static_cast<int32_t>(static_cast<uint32_t>(target.Count) +
                                          static_cast<uint32_t>(entries_[k].Count));
    }
  }
  entries_ = std::move(merged);
  return true;
}

int32_t TallyList::DistinctAddresses() const {
  std::unordered_set<uint64_t> seen;
  for (const TallyEntry& e : entries_)
    seen.insert(AddrNumber(e.Addr));
  return static_cast<int32_t>(seen.size());
}

std::vector<int32_t> TallyList::ReportOrder() const {
  std::vector<int32_t> order;
  order.reserve(entries_.size());
  for (int32_t i = 0; i < Size(); ++i) {
    if (At(i).Count > 0) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [this](int32_t a, int32_t b) { return At(a).Count > At(b).Count; });
  return order;
}

void TallyList::Clear() {
  entries_.clear();
  DropIndex();
}

}  // namespace kw

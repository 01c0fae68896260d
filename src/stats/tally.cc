// TallyList: the hash index of the scan, cutting, merging and report order.
#include "stats/tally.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace kw {
namespace {

void AppendAddrKey(std::string& key, const FtnAddress& a) {
  for (int16_t field : {a.Zone, a.Net, a.Node, a.Point}) {
    const auto v = static_cast<uint16_t>(field);
    key.push_back(static_cast<char>(v & 0xFF));
    key.push_back(static_cast<char>(v >> 8));
  }
}

uint64_t HashKey(std::string_view key) {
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

void TallyList::GrowIndex() {
  const std::size_t size = slots_.empty() ? 64 : slots_.size() * 2;
  slots_.assign(size, Slot{});
  const std::size_t mask = size - 1;
  for (std::size_t e = 0; e < hashes_.size(); ++e) {
    std::size_t i = hashes_[e] & mask;
    while (slots_[i].entry >= 0)
      i = (i + 1) & mask;
    slots_[i] = {static_cast<uint32_t>(hashes_[e] >> 32), static_cast<int32_t>(e), key_starts_[e]};
  }
}

void TallyList::DropIndex() {
  std::vector<Slot>().swap(slots_);
  std::vector<uint64_t>().swap(hashes_);
  std::string().swap(keys_);
  std::vector<std::size_t>(1, 0).swap(key_starts_);
}

bool TallyList::Add(const FtnAddress& addr, std::string_view value) {
  key_.clear();
  AppendAddrKey(key_, addr);
  key_.append(value);
  const uint64_t h = HashKey(key_);
  const std::size_t slot = FindSlot(key_, h);
  if (slots_[slot].entry >= 0) return false;
  Append(slot, key_, h, addr, std::string(value));
  return true;
}

bool TallyList::AddFrom(TallyList& from, int32_t e) {
  const auto k = static_cast<std::size_t>(e);
  const std::size_t start = from.key_starts_[k];
  uint32_t len;
  std::memcpy(&len, from.keys_.data() + start, sizeof len);
  const std::string_view key = std::string_view(from.keys_).substr(start + sizeof len, len);
  const uint64_t h = from.hashes_[k];
  const std::size_t slot = FindSlot(key, h);
  if (slots_[slot].entry >= 0) return false;
  TallyEntry& entry = from.entries_[k];
  Append(slot, key, h, entry.Addr, std::move(entry.Value));
  return true;
}

std::size_t TallyList::FindSlot(std::string_view key, uint64_t h) {
  if ((entries_.size() + 1) * 2 > slots_.size()) GrowIndex();
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<uint32_t>(h >> 32);
  std::size_t i = h & mask;
  for (; slots_[i].entry >= 0; i = (i + 1) & mask) {
    if (slots_[i].tag != tag) continue;
    const char* stored = keys_.data() + slots_[i].key_start;
    uint32_t stored_len;
    std::memcpy(&stored_len, stored, sizeof stored_len);
    if (stored_len == key.size() &&
        std::memcmp(stored + sizeof stored_len, key.data(), key.size()) == 0)
      return i;
  }
  return i;
}

void TallyList::Append(std::size_t slot, std::string_view key, uint64_t h, const FtnAddress& addr,
                       std::string value) {
  slots_[slot] = {static_cast<uint32_t>(h >> 32), Size(), keys_.size()};
  const auto len = static_cast<uint32_t>(key.size());
  keys_.append(reinterpret_cast<const char*>(&len), sizeof len);
  hashes_.push_back(h);
  keys_.append(key);
  key_starts_.push_back(keys_.size());
  TallyEntry entry;
  entry.Addr = addr;
  entry.Value = std::move(value);
  entries_.push_back(std::move(entry));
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
    std::unordered_map<std::string_view, int32_t> first;
    first.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      auto [it, inserted] =
          first.try_emplace(entries_[k].Value, static_cast<int32_t>(sizes.size()));
      if (inserted) sizes.push_back(0);
      group[k] = it->second;
      ++sizes[static_cast<std::size_t>(it->second)];
    }
  }
  // The nested scan shows survivor i while the list still holds the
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
  for (const TallyEntry& e : entries_) {
    const auto field = [](int16_t v) { return static_cast<uint64_t>(static_cast<uint16_t>(v)); };
    seen.insert(field(e.Addr.Zone) << 48 | field(e.Addr.Net) << 32 | field(e.Addr.Node) << 16 |
                field(e.Addr.Point));
  }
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

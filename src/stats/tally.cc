// TallyList: the hash index of the scan, cutting, merging and report order.
#include "stats/tally.h"

#include <algorithm>
#include <numeric>

namespace kw {
namespace {

void AppendAddrKey(std::string& key, const FtnAddress& a) {
  for (int16_t field : {a.Zone, a.Net, a.Node, a.Point}) {
    const auto v = static_cast<uint16_t>(field);
    key.push_back(static_cast<char>(v & 0xFF));
    key.push_back(static_cast<char>(v >> 8));
  }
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

bool TallyList::Add(const FtnAddress& addr, std::string_view value) {
  key_.clear();
  AppendAddrKey(key_, addr);
  key_.append(value);
  auto [it, inserted] = index_.try_emplace(key_, Size());
  if (!inserted) return false;
  TallyEntry entry;
  entry.Addr = addr;
  entry.Value = std::string(value);
  entries_.push_back(std::move(entry));
  return true;
}

bool TallyList::CutAll(int n, const CutStep& step) {
  index_.clear();
  for (int32_t i = 0; i < Size(); ++i) {
    if (!step(i)) return false;
    std::string& value = entries_[static_cast<std::size_t>(i)].Value;
    value.resize(CutValue(value, n).size());
  }
  return true;
}

bool TallyList::MergeIdentical(const MergeStep& step) {
  index_.clear();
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
  index_.clear();
}

}  // namespace kw

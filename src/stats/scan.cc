// ScanBase and the workers of ListScan.
#include "stats/scan.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "opener/opener.h"

namespace kw {

// Walks message bases and collects address and value pairs, either on the calling thread or on a
// pool of workers. ScanBase is the walk itself, and its step callback can end it early. In
// ListScan each worker claims the next list index, scans that base into a slot and marks it done,
// while the caller alternates Take and Release in list order. The mutex guards the indexes and
// slot flags; the scans run outside it.
bool ScanBase(MessageBase& base, const Options& opts, const DateWindow& window,
              TallyList& tally, const ScanStep& step) {
  base.SeekMsg(1);
  const std::string name = "\x01" + opts.KludgeName + ":";
  const std::string no_line = " empty";
  std::string value;
  FtnAddress addr;
  DateTimeRec written;
  while (base.HasMsg()) {
    bool found = false;
    if (base.ScanMsg(name, addr, value, found)) {
      if (!found) value = no_line;
      if (value.empty()) {
        value.push_back('@');
      } else {
        value[0] = '@';
      }
      if (window.active) base.GetDateWritten(written);
      const bool counted = InDateWindow(window, written);
      // The && keeps a message outside the window out of the tally, while step still runs for it.
      if (!step(counted, counted && tally.Add(addr, value))) return false;
    }
    base.NextMsg();
  }
  return true;
}

ListScan::ListScan(const std::vector<std::string>& ids, const Options& opts,
                   const DateWindow& window, int threads, bool record_progress)
    : ids_(ids), opts_(opts), date_window_(window), record_progress_(record_progress) {
  // With 3 ids, 8 threads give 3 workers and 0 threads give 1; an empty list gives no workers and
  // no slots, so SlotOf must not be called then.
  const std::size_t wanted =
      std::min<std::size_t>(threads < 1 ? 1 : static_cast<std::size_t>(threads), ids.size());
  slots_.resize(wanted);
  workers_.reserve(wanted);
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running do the list
    }
  }
  // Until window_ is set here it is 0, so workers already running wait in Work. It counts the
  // threads really started, which may be fewer than the slots.
  std::lock_guard lock(mutex_);
  window_ = static_cast<int32_t>(workers_.size());
  changed_.notify_all();
}

ListScan::~ListScan() {
  {
    // Set under the mutex so that a worker between testing its condition and going to sleep cannot
    // miss the wake-up.
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  for (std::thread& t : workers_)
    t.join();
}

void ListScan::Work() {
  const auto count = static_cast<int32_t>(ids_.size());
  for (;;) {
    int32_t k = 0;
    {
      std::unique_lock lock(mutex_);
      // With 3 workers and base 4 being taken, bases 4 to 6 may start; base 7 waits for
      // Release(4).
      changed_.wait(lock, [&] {
        return stop_ || next_start_ >= count || next_start_ < next_take_ + window_;
      });
      if (stop_ || next_start_ >= count) return;
      k = next_start_++;
    }
    // The slot is free to overwrite without the lock: with 3 slots base 7 reuses that of base 4,
    // which was released before 7 could be claimed.
    Slot& slot = SlotOf(k);
    // The result taken before is freed here rather than by the caller, so
    // that the thread adding the tallies does not spend its time on it.
    slot.scan = BaseScan{};
    ScanOne(k, slot.scan);
    std::lock_guard lock(mutex_);
    slot.base = k;
    slot.done = true;
    changed_.notify_all();
  }
}

void ListScan::ScanOne(int32_t k, BaseScan& scan) {
  std::unique_ptr<MessageBase> base;
  if (!OpenBaseById(ids_[static_cast<std::size_t>(k)], base, /*read_only=*/true, scan.open_error))
    return;
  scan.opened = true;
  std::string shown;
  std::string p;
  (void)ScanBase(*base, opts_, date_window_, scan.tally, [&](bool counted, bool added) {
    if (stop_.load(std::memory_order_relaxed)) return false;
    if (counted) ++scan.messages;
    if (!record_progress_) return true;
    // Stored before this message's own change is appended, so 2 means two changes precede the
    // entry.
    if (added) scan.entry_progress.push_back(static_cast<uint32_t>(scan.progress.size()));
    p = Percent(base->GetMsgNum(), base->GetMsgCount());
    if (scan.progress.empty() || p != shown) {
      shown.swap(p);
      scan.progress.emplace_back(base->GetMsgNum(), base->GetMsgCount());
    }
    return true;
  });
  CloseBaseById(base);
}

BaseScan& ListScan::Take(int32_t k) {
  Slot& slot = SlotOf(k);
  std::unique_lock lock(mutex_);
  // The base number is tested too, since bases a multiple of the slot count apart share a slot.
  changed_.wait(lock, [&] { return slot.done && slot.base == k; });
  return slot.scan;
}

void ListScan::Release(int32_t k) {
  Slot& slot = SlotOf(k);
  std::lock_guard lock(mutex_);
  slot.done = false;
  slot.base = -1;
  next_take_ = k + 1;
  changed_.notify_all();
}

}  // namespace kw

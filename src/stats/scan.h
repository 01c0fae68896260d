// The scan of one base into a tally, and the reading of a list's bases on
// several threads at once.
//
// ListScan runs worker threads that each open one base of the list at a time
// (read-only) and scan it into a tally of its own; the caller takes the
// results in list order and adds them to the run's tally. Adding a base's
// tally entry by entry, in its order, gives the run's tally exactly the
// entries, in exactly the order, that adding every message would: an entry
// of a base's tally is the first message of the base with that pair.
//
// Bounded memory: a worker starts base k only while k is less than the base
// being taken plus the number of workers, so no more than one unmerged
// result per worker exists at any time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "msgbase/message_base.h"
#include "stats/command_line.h"
#include "stats/date_window.h"
#include "stats/tally.h"

namespace kw {

// Called after each message that could be loaded; counted tells whether it
// lies within the date window, added whether its pair was new to the tally.
// false stops the scan.
using ScanStep = std::function<bool(bool counted, bool added)>;

// Reads every message of the open base from number 1 on and adds the pair of
// its origin address and its value to tally. The value is the first control
// line named opts.KludgeName (byte 1, the name and a colon) with '@' in place
// of its byte 1, or "@empty" for a message without one. A message that
// cannot be loaded is passed over, without a step; one written outside the
// date window is passed over too, but with a step, so that the progress row
// still moves over it. Returns false when step stopped the scan.
bool ScanBase(MessageBase& base, const Options& opts, const DateWindow& window,
              TallyList& tally, const ScanStep& step);

// What a worker found in one base of the list.
struct BaseScan {
  bool opened = false;
  int32_t open_error = 0;  // OpenError of the failed open
  int64_t messages = 0;    // messages that could be loaded, within the window
  TallyList tally;
  // Only when progress is recorded: the (message number, message count) of
  // every message whose percentage differs from the one before it, which is
  // every change the progress row shows; and for each tally entry the number
  // of those changes shown before the entry was added.
  std::vector<std::pair<int32_t, int32_t>> progress;
  std::vector<uint32_t> entry_progress;
};

class ListScan {
 public:
  // Starts up to threads workers (never more than there are bases) over ids.
  // ids, opts and window must outlive the object. record_progress: fill
  // BaseScan::progress and entry_progress.
  ListScan(const std::vector<std::string>& ids, const Options& opts, const DateWindow& window,
           int threads, bool record_progress);
  // Stops the workers (a base being scanned is left where it stands) and
  // waits for them.
  ~ListScan();
  ListScan(const ListScan&) = delete;
  ListScan& operator=(const ListScan&) = delete;

  // The number of workers that could be started; with none, Take would wait
  // for ever and the caller reads the bases itself.
  int Workers() const { return static_cast<int>(workers_.size()); }

  // Waits until base k has been scanned (or failed to open) and gives its
  // result. Bases are taken in list order, each once; Release(k) comes
  // before Take(k + 1).
  BaseScan& Take(int32_t k);
  // Gives the result of base k back (the worker that starts the next base
  // of its slot frees it) and lets a worker start the next base.
  void Release(int32_t k);

 private:
  struct Slot {
    int32_t base = -1;  // the base whose result this slot holds
    bool done = false;
    BaseScan scan;
  };

  void Work();
  void ScanOne(int32_t k, BaseScan& scan);
  Slot& SlotOf(int32_t k) { return slots_[static_cast<std::size_t>(k) % slots_.size()]; }

  const std::vector<std::string>& ids_;
  const Options& opts_;
  const DateWindow& date_window_;
  const bool record_progress_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int32_t next_start_ = 0;  // the next base a worker starts
  int32_t next_take_ = 0;   // the base the caller takes next
  int32_t window_ = 0;      // bases in flight at most: the workers started
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

}  // namespace kw

// The read of one base into a tally (a walk over its messages, each read for
// its origin and control line), and the reading of a list's bases, or of one
// large base in ranges, on several threads at once.
//
// ReadWorkers runs worker threads over a queue of units: a unit is one base of
// the list (opened read-only by the worker that reads it) or one range of a
// base's walk (read with the worker's own open of that base). Each unit is
// read into a tally of its own; the caller takes the results in queue
// order and adds them to the run's tally. Adding a unit's tally entry by
// entry, in its order, gives the run's tally exactly the entries, in exactly
// the order, that adding every message would: an entry of a unit's tally is
// the first message of the unit with that pair.
//
// Bounded memory: a worker starts unit k only while k is less than the unit
// being taken plus the number of workers, so no more than one unmerged
// result per worker exists at any time (beside the few kind tallies of a
// base's ranges that the caller may keep waiting for their merge).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "msgbase/message_base.h"
#include "stats/command_line.h"
#include "stats/date_window.h"
#include "stats/kind_tally.h"
#include "stats/tally.h"

namespace kw {

// Called after each message that could be loaded; counted tells whether it
// lies within the date window, added whether its pair was new to the tally.
// false stops the read.
using MessageStep = std::function<bool(bool counted, bool added)>;

// A message the walk passed over because the operating system would not let
// it be read (its file unreadable, an I/O error), as opposed to a damaged or
// vanished one: the run names it on standard error, since the report is
// then short of it.
struct UnreadMessage {
  int32_t number = 0;
  int32_t error = 0;  // the library code
  int sys_errno = 0;  // the system's reason
};
using UnreadMessages = std::vector<UnreadMessage>;

// Reads every message of the open base from number 1 on and adds the pair of
// its origin address and its value to tally. The value is the first control
// line named opts.ControlLineName (byte 1, the name and a colon) with '@' in place
// of its byte 1, or "@empty" for a message without one. A message that
// cannot be loaded is passed over, without a step; one written outside the
// date window is passed over too, but with a step, so that the progress row
// still moves over it. Returns false when step stopped the read.
// With unread, the messages the system would not let be read are listed
// there. With kinds, each message is read with its names, subject and text
// (ScanMsgForKinds) and the messages within the window are added to kinds as
// well.
bool TallyBase(MessageBase& base, const Options& opts, const DateWindow& window, TallyList& tally,
               const MessageStep& step, KindTally* kinds = nullptr,
               UnreadMessages* unread = nullptr);

// A stretch of a base's walk. The walk of the whole base starts with
// SeekMsg(1); a later range starts at begin, with SeekMsg(begin) or, by
// position, SetMsgPos(begin), so that it reaches the very message the whole
// walk reaches there. A range ends before the first message whose number (or
// position) is end or more; end -1 walks on to the end of the base.
struct WalkRange {
  bool by_position = false;
  int64_t begin = 0;  // 0: the start of the whole walk
  int64_t end = -1;
};

// How the read of a range ended.
enum class RangeEnd : uint8_t {
  kStopped,  // step returned false
  kBound,    // the next message lies beyond the range
  kWalk,     // the walk of the base ended within the range
};

// TallyBase over one range of the walk.
RangeEnd TallyRange(MessageBase& base, const WalkRange& range, const Options& opts,
                    const DateWindow& window, TallyList& tally, const MessageStep& step,
                    KindTally* kinds = nullptr, UnreadMessages* unread = nullptr);

// A unit of work: the range of base (an index into the list of bases).
struct ReadUnit {
  int32_t base = 0;
  WalkRange range;
};

// The ranges that cut the walk of the open base, as its walk plan says (by
// message number or by position), into pieces of range_messages numbers
// (index records), or, with 0, into 2 * threads pieces; base 0 in every
// unit. The last range is open, so that messages added meanwhile are read
// as by one walk. Empty when the base gives fewer than two ranges.
std::vector<ReadUnit> SplitWalk(MessageBase& base, int threads, int32_t range_messages);

// What a worker found in one base of the list.
struct UnitResult {
  bool opened = false;
  int32_t open_error = 0;   // OpenError of the failed open
  int64_t messages = 0;     // messages that could be loaded, within the window
  bool walk_ended = false;  // the base's walk ended within the unit
  TallyList tally;
  UnreadMessages unread;
  // Only when progress is recorded: the (message number, message count) of
  // every message whose percentage differs from the one before it, which is
  // every change the progress row shows; and for each tally entry the number
  // of those changes shown before the entry was added.
  std::vector<std::pair<int32_t, int32_t>> progress;
  std::vector<uint32_t> entry_progress;
  // The kind tables of the unit's messages, when the report asks for kinds
  // other than lines.
  std::unique_ptr<KindTally> kinds;
};

class ReadWorkers {
 public:
  // Starts up to threads workers (never more than there are bases) over ids,
  // a unit per base. ids, opts and window must outlive the object.
  // record_progress: fill UnitResult::progress and entry_progress.
  ReadWorkers(const std::vector<std::string>& ids, const Options& opts, const DateWindow& window,
              int threads, bool record_progress);
  // Starts a worker per open base in opened (each an open of the same base,
  // ids[0]) over units, all of them ranges of that base; each worker reads
  // with its own open, and the opens are closed when the object goes.
  ReadWorkers(const std::vector<std::string>& ids, std::vector<ReadUnit> units,
              std::vector<std::unique_ptr<MessageBase>> opened, const Options& opts,
              const DateWindow& window, bool record_progress);
  // Stops the workers (a unit being read is left where it stands), waits
  // for them and closes the opens they were given.
  ~ReadWorkers();
  ReadWorkers(const ReadWorkers&) = delete;
  ReadWorkers& operator=(const ReadWorkers&) = delete;

  // The number of workers that could be started; with none, Take would wait
  // for ever and the caller reads the bases itself.
  int Workers() const { return static_cast<int>(workers_.size()); }
  int32_t Units() const { return static_cast<int32_t>(units_.size()); }
  // With no workers: gives back the first open the object was given.
  std::unique_ptr<MessageBase> TakeBackOpen();

  // Waits until unit k has been read (or its base failed to open) and
  // gives its result. Units are taken in queue order, each once; Release(k)
  // comes before Take(k + 1).
  UnitResult& Take(int32_t k);
  // Gives the result of unit k back (the worker that starts the next unit
  // of its slot frees it) and lets a worker start the next unit.
  void Release(int32_t k);

 private:
  struct Slot {
    int32_t unit = -1;  // the unit whose result this slot holds
    bool done = false;
    UnitResult result;
  };

  void Start(std::size_t wanted);
  void Work(std::size_t worker);
  // Reads unit k into result, with the worker's own open when it has one.
  void ReadOne(int32_t k, MessageBase* own, UnitResult& result);
  Slot& SlotOf(int32_t k) { return slots_[static_cast<std::size_t>(k) % slots_.size()]; }

  const std::vector<std::string>& ids_;
  std::vector<ReadUnit> units_;
  std::vector<std::unique_ptr<MessageBase>> opened_;  // worker i's open, when given
  const Options& opts_;
  const DateWindow& date_window_;
  const bool record_progress_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int32_t next_start_ = 0;  // the next unit a worker starts
  int32_t next_take_ = 0;   // the unit the caller takes next
  int32_t window_ = 0;      // units in flight at most: the workers started
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

}  // namespace kw

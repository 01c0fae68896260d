// TallyBase and the workers of ReadWorkers.
#include "stats/base_tally.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <system_error>

#include "opener/opener.h"

namespace kw {

bool TallyBase(MessageBase& base, const Options& opts, const DateWindow& window, TallyList& tally,
               const MessageStep& step, KindTally* kinds, UnreadMessages* unread) {
  if (kinds != nullptr) kinds->ExpectMore(base.GetMsgCount());
  return TallyRange(base, WalkRange{}, opts, window, tally, step, kinds, unread) !=
         RangeEnd::kStopped;
}

RangeEnd TallyRange(MessageBase& base, const WalkRange& range, const Options& opts,
                    const DateWindow& window, TallyList& tally, const MessageStep& step,
                    KindTally* kinds, UnreadMessages* unread) {
  if (range.begin <= 0) {
    base.SeekMsg(1);
  } else if (range.by_position) {
    base.SetMsgPos(static_cast<int32_t>(range.begin));
  } else {
    base.SeekMsg(static_cast<int32_t>(range.begin));
  }
  const std::string name = "\x01" + opts.ControlLineName + ":";
  const std::string no_line = " empty";
  std::string value;
  FtnAddress addr;
  DateTimeRec written;
  while (base.HasMsg()) {
    if (range.end >= 0 && (range.by_position ? base.GetMsgPos() : base.GetMsgNum()) >= range.end)
      return RangeEnd::kBound;
    bool found = false;
    const bool scanned = kinds != nullptr
                             ? ScanMsgForKinds(base, name, addr, value, found, window, *kinds)
                             : base.ScanMsg(name, addr, value, found);
    if (scanned) {
      // The first byte becomes '@' in both cases: the byte 1 of a found line
      // (which starts with name) and the space of " empty". Every value then
      // reads '@', the name, its colon and the rest of the line, or "@empty";
      // holding no colon, "@empty" never equals the value of a found line.
      if (!found) value = no_line;
      value[0] = '@';
      // Without a date window every message counts, with no call to ask.
      bool counted = true;
      if (window.active) {
        base.GetDateWritten(written);
        counted = InDateWindow(window, written);
      }
      if (!step(counted, counted && tally.Add(addr, value))) return RangeEnd::kStopped;
    } else if (unread != nullptr && base.GetSysErrno() != 0 && base.GetSysErrno() != ENOENT) {
      // ENOENT is a message removed since the walk listed it: nothing to say.
      unread->push_back({base.GetMsgNum(), base.GetError(), base.GetSysErrno()});
    }
    base.NextMsg();
  }
  return RangeEnd::kWalk;
}

std::vector<ReadUnit> SplitWalk(MessageBase& base, int threads, int32_t range_messages) {
  constexpr int64_t kMaxUnits = 4096;
  const WalkPlan plan = base.GetWalkPlan();
  if (plan.by_position && plan.stride < 1) return {};
  base.SeekMsg(1);
  if (!base.HasMsg()) return {};
  const bool by_position = plan.by_position;
  int64_t first = 0;
  int64_t records = 0;
  int64_t stride = 1;
  if (by_position) {
    first = base.GetMsgPos();
    records = base.GetMsgCount();
    stride = plan.stride;
  } else {
    first = base.GetMsgNum();
    records = static_cast<int64_t>(base.GetHighMsg()) - first + 1;
  }
  // Every bound must be a position or number the walk can give.
  if (first < 0 || records < 2 || first + records * stride > std::numeric_limits<int32_t>::max())
    return {};
  const int64_t pieces = threads < 1 ? 2 : 2 * static_cast<int64_t>(threads);
  int64_t per = range_messages > 0 ? range_messages : (records + pieces - 1) / pieces;
  per = std::max(per, (records + kMaxUnits - 1) / kMaxUnits);
  const int64_t count = (records + per - 1) / per;
  if (count < 2) return {};
  std::vector<ReadUnit> units(static_cast<std::size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    WalkRange& r = units[static_cast<std::size_t>(i)].range;
    r.by_position = by_position;
    r.begin = i == 0 ? 0 : first + i * per * stride;
    r.end = i + 1 == count ? -1 : first + (i + 1) * per * stride;
  }
  return units;
}

ReadWorkers::ReadWorkers(const std::vector<std::string>& ids, const Options& opts,
                         const DateWindow& window, int threads, bool record_progress)
    : ids_(ids), opts_(opts), date_window_(window), record_progress_(record_progress) {
  units_.resize(ids.size());
  for (std::size_t k = 0; k < ids.size(); ++k)
    units_[k].base = static_cast<int32_t>(k);
  Start(std::min<std::size_t>(threads < 1 ? 1 : static_cast<std::size_t>(threads), ids.size()));
}

ReadWorkers::ReadWorkers(const std::vector<std::string>& ids, std::vector<ReadUnit> units,
                         std::vector<std::unique_ptr<MessageBase>> opened, const Options& opts,
                         const DateWindow& window, bool record_progress)
    : ids_(ids),
      units_(std::move(units)),
      opened_(std::move(opened)),
      opts_(opts),
      date_window_(window),
      record_progress_(record_progress) {
  Start(std::min(opened_.size(), units_.size()));
}

std::unique_ptr<MessageBase> ReadWorkers::TakeBackOpen() {
  if (!workers_.empty() || opened_.empty()) return nullptr;
  return std::move(opened_.front());
}

void ReadWorkers::Start(std::size_t wanted) {
  slots_.resize(wanted);
  workers_.reserve(wanted);
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      workers_.emplace_back([this, i] { Work(i); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running do the queue
    }
  }
  std::lock_guard lock(mutex_);
  window_ = static_cast<int32_t>(workers_.size());
  changed_.notify_all();
}

ReadWorkers::~ReadWorkers() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  for (std::thread& t : workers_)
    t.join();
  for (std::unique_ptr<MessageBase>& base : opened_)
    CloseBaseById(base);
}

void ReadWorkers::Work(std::size_t worker) {
  MessageBase* own = worker < opened_.size() ? opened_[worker].get() : nullptr;
  const auto count = static_cast<int32_t>(units_.size());
  int32_t last = -1;  // the unit this worker read last
  for (;;) {
    int32_t k = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] {
        return stop_ || next_start_ >= count || next_start_ < next_take_ + window_;
      });
      if (!stop_ && next_start_ >= count && last >= 0 &&
          static_cast<std::size_t>(last) + slots_.size() >= units_.size()) {
        // No unit is left to start and none will hold the slot of the
        // worker's last result after it: the worker frees that result once
        // it has been taken, so that the caller does not spend its time on
        // it either.
        Slot& held = SlotOf(last);
        changed_.wait(lock, [&] { return stop_ || held.unit != last; });
        if (stop_) return;
        lock.unlock();
        held.result = UnitResult{};
        return;
      }
      if (stop_ || next_start_ >= count) return;
      k = next_start_++;
    }
    Slot& slot = SlotOf(k);
    // The result taken before is freed here rather than by the caller, so
    // that the thread adding the tallies does not spend its time on it.
    slot.result = UnitResult{};
    ReadOne(k, own, slot.result);
    std::lock_guard lock(mutex_);
    slot.unit = k;
    slot.done = true;
    last = k;
    changed_.notify_all();
  }
}

void ReadWorkers::ReadOne(int32_t k, MessageBase* own, UnitResult& result) {
  const ReadUnit& unit = units_[static_cast<std::size_t>(k)];
  std::unique_ptr<MessageBase> opened;
  MessageBase* base = own;
  if (base == nullptr) {
    if (!OpenBaseById(ids_[static_cast<std::size_t>(unit.base)], opened, /*read_only=*/true,
                      result.open_error))
      return;
    base = opened.get();
  }
  result.opened = true;
  std::string shown;
  std::string p;
  if (NeedsKindTally(opts_.Kinds)) result.kinds = std::make_unique<KindTally>();
  const RangeEnd end = TallyRange(
      *base, unit.range, opts_, date_window_, result.tally, [&](bool counted, bool added) {
        if (stop_.load(std::memory_order_relaxed)) return false;
        if (counted) ++result.messages;
        if (!record_progress_) return true;
        if (added) result.entry_progress.push_back(static_cast<uint32_t>(result.progress.size()));
        p = Percent(base->GetMsgNum(), base->GetMsgCount());
        if (result.progress.empty() || p != shown) {
          shown.swap(p);
          result.progress.emplace_back(base->GetMsgNum(), base->GetMsgCount());
        }
        return true;
      },
      result.kinds.get(), &result.unread);
  result.walk_ended = end == RangeEnd::kWalk;
  if (opened) CloseBaseById(opened);
}

UnitResult& ReadWorkers::Take(int32_t k) {
  Slot& slot = SlotOf(k);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return slot.done && slot.unit == k; });
  return slot.result;
}

void ReadWorkers::Release(int32_t k) {
  Slot& slot = SlotOf(k);
  std::lock_guard lock(mutex_);
  slot.done = false;
  slot.unit = -1;
  next_take_ = k + 1;
  changed_.notify_all();
}

}  // namespace kw

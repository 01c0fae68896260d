// The bases of a run: the list file and every base it names, each read on
// this thread, by ReadWorkers workers, or in ranges when it is large.
#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "msgbase/errors.h"
#include "opener/opener.h"
#include "platform/fs.h"
#include "stats/run_sequence.h"

namespace kw {
namespace {

constexpr std::size_t kReadPiece = 64 * 1024;

// A line that names no base: empty, or blanks and tabs only.
bool BlankLine(const std::string& line) {
  return line.find_first_not_of(" \t") == std::string::npos;
}

}  // namespace

std::string ListContext(const std::string& path) {
  return path.empty() ? "standard input" : path;
}

bool KwibblerRun::ReadList(const std::string& path, std::string& bytes) {
  int fd = io_.stdin_fd;
  if (!path.empty()) {
    int err = 0;
    fd = platform::OpenFile(path, platform::Access::kRead, err);
    if (fd < 0) {
      status_.Set(platform::DosErrorForPath(err, path, false));
      return Check(path);
    }
  } else if (io_.stdin_terminal) {
    io_.err->Write("reading the list of bases from standard input; end it with Ctrl-D");
    io_.err->EndLine();
    FlushConsole(*io_.err, status_);
  }
  ReadToEnd(fd, bytes);
  if (!path.empty()) platform::CloseFile(fd);
  return Check(ListContext(path));
}

void KwibblerRun::ReadToEnd(int fd, std::string& bytes) {
  std::string piece(kReadPiece, '\0');
  int err = 0;
  for (;;) {
    const std::size_t n = platform::ReadFull(fd, piece.data(), piece.size(), err);
    bytes.append(piece, 0, n);
    if (err != 0) {
      status_.Set(platform::DosErrorFromErrno(err, false));
      return;
    }
    if (n < piece.size()) return;
  }
}

bool KwibblerRun::ReadListFile(const std::string& list_path) {
  std::vector<std::string> lines;
  {
    std::string bytes;
    if (!ReadList(list_path, bytes)) return false;
    lines = SplitListLines(bytes);
  }
  if (std::all_of(lines.begin(), lines.end(), BlankLine)) {
    EmptyList(list_path);
    return false;
  }
  list_count_ = static_cast<int32_t>(lines.size());
  return ReadListed(list_path, lines);
}

void KwibblerRun::EmptyList(const std::string& list_path) {
  // An empty report would look like a week without messages to whoever
  // reads or posts it, so the run fails and an old report stays as it was.
  progress_->EndTitle();
  progress_->EndRow();
  ErrorLine(ListContext(list_path) + " - the list names no base; no report written");
  FlushConsole(*io_.err, status_);
  exit_code_ = kExitFailure;
}

void KwibblerRun::OpenFailed(const std::string& id) {
  progress_->EndRow();
  ErrorLine(id + " - " + ErrorText(OpenError));
  const std::string hint = BaseIdHint(id);
  if (!hint.empty()) {
    io_.err->Write(hint);
    io_.err->EndLine();
  }
  FlushConsole(*io_.err, status_);
  if (EndRun()) exit_code_ = kExitUnopened;
}

bool KwibblerRun::ReadBase(const std::string& id) {
  std::unique_ptr<MessageBase> base;
  if (!OpenBaseById(id, base, /*read_only=*/true)) {
    OpenFailed(id);
    return false;
  }
  ++bases_read_;
  base_ids_.push_back(id);
  progress_->ReadingCaption(list_index_, list_count_);
  if (list_count_ == 0) {
    const std::unique_ptr<ReadWorkers> ranges = SplitBase(id, base);
    if (ranges) return MergeRanges(*ranges);
  }
  const bool in_list = list_count_ != 0;
  UnreadMessages unread;
  const bool read = TallyBase(*base, opts_, window_, tally_, [&](bool counted, bool added) {
    if (counted) ++messages_read_;
    if (added && !Check(kTallyContext)) return false;
    progress_->Reading(base->GetMsgNum(), base->GetMsgCount(), in_list);
    return true;
  }, kinds_.get(), &unread);
  CloseBaseById(base);
  if (read) NameUnread(id, unread);
  return read;
}

void KwibblerRun::NameUnread(const std::string& id, const UnreadMessages& unread) {
  if (unread.empty()) return;
  progress_->EndRow();
  for (const UnreadMessage& m : unread) {
    io_.err->Write(id + " message " + std::to_string(m.number) + " not read - " +
                   ErrorText(m.error) + " (" + std::strerror(m.sys_errno) + ")");
    io_.err->EndLine();
  }
  FlushConsole(*io_.err, status_);
}

namespace {

// How many descriptors the process can still open, counted up to at most.
std::size_t SpareDescriptors(std::size_t at_most) {
  std::vector<int> spare;
  while (spare.size() < at_most) {
    int err = 0;
    const int fd = platform::OpenFile("/dev/null", platform::Access::kRead, err, false);
    if (fd < 0) break;
    spare.push_back(fd);
  }
  for (const int fd : spare)
    platform::CloseFile(fd);
  return spare.size();
}

// The most descriptors a worker of a list holds while it reads a base: the
// files a base of any format keeps open, and one more for the file of a
// message (a base of one file per message).
constexpr std::size_t kListWorkerDescriptors = 5;

}  // namespace

std::unique_ptr<ReadWorkers> KwibblerRun::SplitBase(const std::string& id,
                                                    std::unique_ptr<MessageBase>& base) {
  if (io_.threads < 2 || base->GetMsgCount() < io_.split_from) return nullptr;
  // Where every further open costs about what the one-thread read of a large
  // area does (a base that lists its whole directory on opening), the run
  // does not cut the walk on its own; a range size the caller set is its
  // choice that the ranges are worth their opens.
  if (!base->GetWalkPlan().cheap_open && io_.range_messages <= 0) return nullptr;
  std::vector<ReadUnit> units = SplitWalk(*base, io_.threads, io_.range_messages);
  if (units.size() < 2) return nullptr;
  // Every worker has an open of its own, made before any range is read; the
  // run's own open is the first. An open that fails leaves fewer workers.
  std::vector<std::unique_ptr<MessageBase>> opened;
  opened.push_back(std::move(base));
  const std::size_t wanted = std::min(static_cast<std::size_t>(io_.threads), units.size());
  while (opened.size() < wanted) {
    std::unique_ptr<MessageBase> copy;
    int32_t error = 0;
    if (!OpenBaseById(id, copy, /*read_only=*/true, error)) break;
    opened.push_back(std::move(copy));
  }
  // A worker may hold a descriptor of its own while it reads a message (a
  // base of one file per message), where one thread holds one at a time:
  // the workers are only as many as there are descriptors for, so that no
  // message that one thread would read fails to open.
  const std::size_t spare = SpareDescriptors(opened.size());
  while (opened.size() > spare && opened.size() > 1) {
    CloseBaseById(opened.back());
    opened.pop_back();
  }
  if (opened.size() < 2) {
    base = std::move(opened.front());
    return nullptr;
  }
  split_ids_.assign(1, id);
  auto ranges = std::make_unique<ReadWorkers>(split_ids_, std::move(units), std::move(opened),
                                              opts_, window_, progress_->Shown());
  if (ranges->Workers() > 0) return ranges;
  base = ranges->TakeBackOpen();
  return nullptr;
}

namespace {

// Merges the kind tallies of a base's ranges into the run's, in order, on a
// thread of its own, while the caller adds the ranges' control-line
// tallies: a range is then given back to the workers once its control-line
// tally is added, and the reading waits for the kind tables only when
// kQueued of them wait to be merged (each holds a range's tables in
// memory). Without a thread to be had, each is merged when it comes.
class KindMerger {
 public:
  explicit KindMerger(KindTally& into) : into_(into) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // Merged on the caller's thread.
    }
  }
  ~KindMerger() { Finish(); }
  KindMerger(const KindMerger&) = delete;
  KindMerger& operator=(const KindMerger&) = delete;

  // Merges from, with more tallies still to come after it.
  void Push(std::unique_ptr<KindTally> from, std::size_t more) {
    if (!thread_.joinable()) {
      into_.Merge(*from, more);
      return;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < kQueued; });
    queue_.push_back({std::move(from), more});
    changed_.notify_all();
  }
  // Returns once every tally pushed is merged.
  void Finish() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }

 private:
  static constexpr std::size_t kQueued = 3;
  struct Waiting {
    std::unique_ptr<KindTally> tally;
    std::size_t more = 0;
  };
  void Run() {
    for (;;) {
      Waiting next;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_ || !queue_.empty(); });
        if (queue_.empty()) return;
        next = std::move(queue_.front());
        queue_.pop_front();
        changed_.notify_all();
      }
      into_.Merge(*next.tally, next.more);
      next.tally.reset();  // freed here rather than where the reading waits
    }
  }
  KindTally& into_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Waiting> queue_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

bool KwibblerRun::MergeRanges(ReadWorkers& ranges) {
  std::optional<KindMerger> kinds;
  if (kinds_) kinds.emplace(*kinds_);
  for (int32_t k = 0;; ++k) {
    UnitResult& result = ranges.Take(k);
    messages_read_ += result.messages;
    if (kinds && result.kinds)
      kinds->Push(std::move(result.kinds), static_cast<std::size_t>(ranges.Units() - k - 1));
    if (!MergeTally(result)) return false;
    NameUnread(split_ids_.front(), result.unread);
    const bool last = result.walk_ended;
    ranges.Release(k);
    if (last || k + 1 == ranges.Units()) {
      if (kinds) kinds->Finish();
      return true;
    }
  }
}

bool KwibblerRun::MergeBase(const std::string& id, UnitResult& result) {
  if (!result.opened) {
    OpenError = result.open_error;
    OpenFailed(id);
    return false;
  }
  ++bases_read_;
  base_ids_.push_back(id);
  messages_read_ += result.messages;
  progress_->ReadingCaption(list_index_, list_count_);
  if (!MergeTally(result)) return false;
  NameUnread(id, result.unread);
  return true;
}

bool KwibblerRun::MergeTally(UnitResult& result) {
  // The kind tables are merged on a thread of their own while this one adds
  // the control-line tally and replays the progress: the two share nothing,
  // and the reading waits for the longer of them rather than for both.
  std::thread kinds_merge;
  if (kinds_ && result.kinds) {
    try {
      kinds_merge = std::thread([&] { kinds_->Merge(*result.kinds); });
    } catch (const std::system_error&) {
      kinds_->Merge(*result.kinds);  // no thread to be had
    }
  }
  struct JoinAtEnd {
    std::thread& thread;
    ~JoinAtEnd() {
      if (thread.joinable()) thread.join();
    }
  } join_kinds{kinds_merge};
  const bool in_list = list_count_ != 0;
  // The progress the unit's messages showed, up to where the next entry was
  // added, so that the row and any status checks come in the same order as
  // when the messages are added one by one.
  std::size_t shown = 0;
  auto show_until = [&](std::size_t n) {
    for (; shown < n; ++shown)
      progress_->Reading(result.progress[shown].first, result.progress[shown].second, in_list);
  };
  // Adding an entry shows nothing, so the progress due before entry e is
  // shown in the step after it, still before the status check.
  const bool added_all = tally_.AddAllFrom(result.tally, [&](int32_t e, bool added) {
    if (progress_->Shown()) show_until(result.entry_progress[static_cast<std::size_t>(e)]);
    return !added || Check(kTallyContext);
  });
  if (!added_all) return false;
  show_until(result.progress.size());
  return true;
}

bool KwibblerRun::ReadListed(const std::string& list_path, const std::vector<std::string>& ids) {
  std::unique_ptr<ReadWorkers> workers;
  if (io_.threads > 1 && ids.size() > 1) {
    // As many workers as there are descriptors for, so that no base or
    // message that one thread would read fails to open for want of one;
    // fewer than two read the list on this thread.
    const auto wanted = std::min(static_cast<std::size_t>(io_.threads), ids.size());
    const std::size_t threads =
        std::min(wanted, SpareDescriptors(wanted * kListWorkerDescriptors) / kListWorkerDescriptors);
    if (threads > 1) {
      workers = std::make_unique<ReadWorkers>(ids, opts_, window_, static_cast<int>(threads),
                                              progress_->Shown());
      if (workers->Workers() == 0) workers.reset();
    }
  }
  for (std::size_t k = 0; k < ids.size(); ++k) {
    // Each line is a read of the list file: a status still pending from
    // the previous base shows here, under the list path.
    if (!Check(ListContext(list_path))) return false;
    ++list_index_;
    if (!workers) {
      if (!ReadBase(ids[k])) return false;
      continue;
    }
    const auto base = static_cast<int32_t>(k);
    if (!MergeBase(ids[k], workers->Take(base))) return false;
    workers->Release(base);
  }
  return true;
}

}  // namespace kw

#pragma once
// The run's work queue: entries flow from the walk through the workers back to the main thread
// in walk order. It only moves entries and counts; nothing is read or written under its lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rescue_plan.hpp"

namespace camera_rescue {

class WorkQueue {
public:
    // At most `window` entries are between the walk and the main thread at any time, so memory
    // is bounded by the workers, not by the size of the archive. A dry run has no workers: its
    // entries to convert become "would convert" as they come.
    WorkQueue(std::size_t window, bool dry_run) : window_(window), dry_run_(dry_run) {}

    // The one place a run is stopped: by a signal (its number), or by an error of one of its
    // threads (the first message is kept). Every waiting thread wakes and sees it.
    void stop(int signal_number);
    void fail(const std::string& message);
    // 0 while the run goes on; the signal's number, or -1 after an error. The walks read it.
    const std::atomic<int>& stop_state() const { return stop_; }
    std::string failure();
    // Pictures written so far, in or out of walk order (what a stopped run reports).
    std::size_t converted();

    // Walk side: takes an entry in walk order; waits while the window is full. False when the
    // run is stopping.
    bool admit(PlanEntry&& entry);
    void walk_done();

    // Worker side: the next entry to convert; false when there is none and will be none.
    bool take(std::size_t& sequence, PlanEntry& entry);
    void finish(std::size_t sequence, PlanEntry&& entry);

    enum class State { going, all_done, stopping };
    // Main thread: waits up to `timeout` for entries that are done, and appends those that are
    // next in walk order to `done`. all_done once the walk has ended and every entry is handed
    // out; stopping once the run is stopping.
    State collect(std::vector<PlanEntry>& done, std::chrono::milliseconds timeout);

private:
    void stop_locked(int state);
    void finish_locked(std::size_t sequence, PlanEntry&& entry);
    bool ready_locked() const;

    const std::size_t window_;
    const bool dry_run_;
    std::atomic<int> stop_{0};
    std::mutex mutex_;
    std::condition_variable room_, work_, changed_;
    std::deque<std::pair<std::size_t, PlanEntry>> queue_;
    std::map<std::size_t, PlanEntry> waiting_;  // done, perhaps waiting for an earlier entry
    std::size_t admitted_ = 0, handed_out_ = 0, converted_ = 0;
    bool walk_done_ = false;
    std::string failure_;
};

}  // namespace camera_rescue

/*
 * Keeps entries in walk order while workers finish them in whatever order they can. admit numbers
 * each entry, take and finish pass it through a worker, and collect releases it once every lower
 * number is out. One mutex guards the containers and counters, and the methods ending in _locked
 * expect their caller to hold it.
 */
#include "rescue_queue.hpp"

namespace camera_rescue {

void WorkQueue::stop(int signal_number) {
    const std::lock_guard lock(mutex_);
    stop_locked(signal_number);
}

void WorkQueue::fail(const std::string& message) {
    const std::lock_guard lock(mutex_);
    // The text is never left empty, since rescue_main tells a failure by a non-empty one.
    if (failure_.empty()) failure_ = message.empty() ? "internal error" : message;
    stop_locked(-1);
}

std::string WorkQueue::failure() {
    const std::lock_guard lock(mutex_);
    return failure_;
}

std::size_t WorkQueue::converted() {
    const std::lock_guard lock(mutex_);
    return converted_;
}

// Runs under mutex_, so a waiter can't miss the change between testing its condition and going to
// sleep.
void WorkQueue::stop_locked(int state) {
    int going = 0;
    stop_.compare_exchange_strong(going, state);  // the first reason stays
    room_.notify_all();
    work_.notify_all();
    changed_.notify_all();
}

bool WorkQueue::admit(PlanEntry&& entry) {
    std::unique_lock lock(mutex_);
    // The window counts entries queued, in work, and finished but not yet collected: with window_
    // 96, number 96 waits until number 0 is collected.
    room_.wait(lock, [&] { return stop_.load() != 0 || admitted_ - handed_out_ < window_; });
    if (stop_.load() != 0) return false;
    const std::size_t sequence = admitted_++;
    if (entry.result == Result::to_convert && dry_run_) entry.result = Result::would_convert;
    if (entry.result == Result::to_convert) {
        queue_.emplace_back(sequence, std::move(entry));
        work_.notify_one();
    } else {
        // Needs no worker but still takes its number, or collect would wait at the gap for good.
        finish_locked(sequence, std::move(entry));
    }
    return true;
}

void WorkQueue::walk_done() {
    const std::lock_guard lock(mutex_);
    walk_done_ = true;
    work_.notify_all();
    changed_.notify_all();
}

bool WorkQueue::take(std::size_t& sequence, PlanEntry& entry) {
    std::unique_lock lock(mutex_);
    work_.wait(lock, [&] { return stop_.load() != 0 || !queue_.empty() || walk_done_; });
    // After walk_done the workers still drain the queue; a stop leaves the rest in it.
    if (stop_.load() != 0 || queue_.empty()) return false;
    sequence = queue_.front().first;
    entry = std::move(queue_.front().second);
    queue_.pop_front();
    return true;
}

void WorkQueue::finish(std::size_t sequence, PlanEntry&& entry) {
    const std::lock_guard lock(mutex_);
    finish_locked(sequence, std::move(entry));
}

void WorkQueue::finish_locked(std::size_t sequence, PlanEntry&& entry) {
    if (entry.result == Result::converted) ++converted_;
    waiting_.emplace(sequence, std::move(entry));
    if (sequence == handed_out_) changed_.notify_all();
}

bool WorkQueue::ready_locked() const {
    return !waiting_.empty() && waiting_.begin()->first == handed_out_;
}

WorkQueue::State WorkQueue::collect(std::vector<PlanEntry>& done,
                                    std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] {
        return stop_.load() != 0 || ready_locked() || (walk_done_ && handed_out_ == admitted_);
    });
    if (stop_.load() != 0) return State::stopping;
    const std::size_t before = handed_out_;
    // With handed_out_ at 5 and 5, 6 and 8 waiting, 5 and 6 go out and 8 stays until 7 is
    // finished.
    for (auto next = waiting_.begin(); next != waiting_.end() && next->first == handed_out_;
         next = waiting_.begin()) {
        done.push_back(std::move(next->second));
        waiting_.erase(next);
        ++handed_out_;
    }
    if (handed_out_ != before) room_.notify_all();
    return walk_done_ && handed_out_ == admitted_ ? State::all_done : State::going;
}

}  // namespace camera_rescue

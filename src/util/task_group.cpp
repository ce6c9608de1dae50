/*
 * Runs tasks on threads kept in one list: either a thread per task, or a queue drained by a
 * bounded number of workers, which are started as such tasks themselves. One mutex guards list,
 * queue and worker count; it is released before a queued task runs or a thread is joined.
 */
#include "util/task_group.h"

#include <system_error>

namespace util {

TaskGroup::TaskGroup(Options options)
    : max_parallel_(options.max_parallel > 0 ? options.max_parallel : 1),
      starter_(std::move(options.starter)) {}

TaskGroup::~TaskGroup() {
  RequestStop();
  Join();
}

void TaskGroup::StartThread(std::function<void()> task) {
  std::list<Entry> finished;  // joined after the lock is released
  std::lock_guard lock(mu_);
  for (auto it = threads_.begin(); it != threads_.end();) {
    auto next = std::next(it);
    if (it->done) finished.splice(finished.end(), threads_, it);
    it = next;
  }
  Entry& e = threads_.emplace_back();
  // List nodes do not move, so the pointer to done holds until the entry is joined.
  std::function<void()> body = [task = std::move(task), done = &e.done] {
    task();
    *done = true;
  };
  try {
    e.thread = starter_ ? starter_(std::move(body)) : std::jthread(std::move(body));
  } catch (...) {
    threads_.pop_back();
    throw;
  }
}

void TaskGroup::Enqueue(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
    if (working_ >= max_parallel_) return;  // a busy worker takes it in turn
    ++working_;
  }
  try {
    StartThread([this] { Work(); });
  } catch (const std::system_error&) {
    // Out of threads: the running workers take the task; with none, it runs here.
    bool alone;
    {
      std::lock_guard lock(mu_);
      // A count of 1 is this call's own slot. It is kept for Work, which gives it back.
      alone = working_ == 1;
      if (!alone) --working_;
    }
    if (alone) Work();
  }
}

void TaskGroup::Work() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) {
        // Done under the lock that found the queue empty, so a later Enqueue sees the free slot
        // and starts a worker.
        --working_;
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

void TaskGroup::Join() {
  for (;;) {
    std::list<Entry> all;
    {
      std::lock_guard lock(mu_);
      // Joining happens without the lock, as running tasks may need it; the loop catches threads
      // they started meanwhile.
      all.swap(threads_);
    }
    if (all.empty()) return;
    for (Entry& e : all) {
      if (e.thread.joinable()) e.thread.join();
    }
  }
}

size_t TaskGroup::Running() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const Entry& e : threads_) n += !e.done;
  return n;
}

}  // namespace util

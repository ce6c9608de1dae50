// The one way this server owns threads: a group of std::jthreads that is joined before its
// owner goes, so no thread outlives the object or scope that started it and none is
// detached.
//
// Start gives a task a thread of its own at once and throws std::system_error, as
// std::jthread does, when the system will not make one (the task has not run); each caller
// decides what that means for it. Run queues a task for at most `max_parallel` threads at
// once, taken in the order given; when no thread can be started and none serves the queue,
// the calling thread serves it, so a queued task always runs.
//
// A task may take a std::stop_token: the group's, requested by RequestStop and by the
// destructor before it joins. A stop does not drop queued tasks. Threads that have finished
// are joined at the next Start or Run, so a long-lived group does not collect them.
//
// Thread safety: Start, Run, RequestStop and Running from any thread; Join and the
// destructor not from a task of the group. A queued task must not wait for a later one.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace util {

class TaskGroup {
 public:
  // The most threads Run uses at once unless the group is made with another bound.
  static constexpr size_t kMaxParallel = 16;
  // Makes the thread of a task; std::jthread's constructor when empty. Tests put one here
  // that throws.
  using Starter = std::function<std::jthread(std::function<void()>)>;

  struct Options {
    size_t max_parallel = kMaxParallel;  // 0 counts as 1
    Starter starter = nullptr;
  };

  explicit TaskGroup(size_t max_parallel = kMaxParallel)
      : TaskGroup(Options{.max_parallel = max_parallel}) {}
  explicit TaskGroup(Options options);
  // Requests a stop, then joins every task.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // `task`: void() or void(std::stop_token).
  template <class F>
  void Start(F&& task) {
    StartThread(Bind(std::forward<F>(task)));
  }
  template <class F>
  void Run(F&& task) {
    Enqueue(Bind(std::forward<F>(task)));
  }

  void RequestStop() { stop_.request_stop(); }
  std::stop_token StopToken() const { return stop_.get_token(); }
  // Waits for every task started or queued so far (and for those they start meanwhile).
  void Join();
  // Threads whose task has not ended yet.
  size_t Running() const;

 private:
  struct Entry {
    std::jthread thread;
    std::atomic<bool> done{false};
  };

  template <class F>
  std::function<void()> Bind(F&& task) {
    if constexpr (std::is_invocable_v<std::decay_t<F>&, std::stop_token>) {
      return [task = std::forward<F>(task), token = stop_.get_token()]() mutable { task(token); };
    } else {
      return std::function<void()>(std::forward<F>(task));
    }
  }
  void StartThread(std::function<void()> task);
  void Enqueue(std::function<void()> task);
  // Takes queued tasks until the queue is empty.
  void Work();

  const size_t max_parallel_;
  const Starter starter_;
  std::stop_source stop_;
  mutable std::mutex mu_;
  std::list<Entry> threads_;                 // under mu_; a node lives until joined
  std::deque<std::function<void()>> queue_;  // under mu_
  size_t working_ = 0;                       // under mu_: queue workers not yet out of tasks
};

}  // namespace util

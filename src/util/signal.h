// A one-time event: Fire() once, and every waiter, present or future, sees it. Used as the
// close signal of a connection and as the "give up" argument of the channel waits.
//
// Thread safety: every member may be called from any thread at any time. A Signal must
// outlive the waits that use it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace util {

class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Fires the signal and wakes every waiter. True for the call that fired it, false when it
  // had fired already (so "close exactly once" needs no lock of its own).
  bool Fire() {
    std::lock_guard lock(mu_);
    if (fired_.load(std::memory_order_relaxed)) return false;
    fired_.store(true, std::memory_order_release);
    // Wakers are called under mu_ so that Unsubscribe, which takes mu_, cannot return while
    // one is still running against a waiter that is about to go away.
    for (const Waker* w : wakers_) {
      std::lock_guard their(*w->mu);
      w->cv->notify_all();
    }
    cv_.notify_all();
    return true;
  }

  bool Fired() const { return fired_.load(std::memory_order_acquire); }

  void Wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return Fired(); });
  }

  // True when the signal fired before the deadline.
  template <class Clock, class Duration>
  bool WaitUntil(const std::chrono::time_point<Clock, Duration>& deadline) const {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [&] { return Fired(); });
  }
  template <class Rep, class Period>
  bool WaitFor(const std::chrono::duration<Rep, Period>& timeout) const {
    return WaitUntil(std::chrono::steady_clock::now() + timeout);
  }

  // For waits on another object guarded by its own mutex and condition variable (a
  // Channel): while subscribed, Fire() notifies `cv` under `mu`. Never call these while
  // holding `mu` (Fire takes the signal's lock first, then `mu`).
  struct Waker {
    std::mutex* mu;
    std::condition_variable* cv;
  };
  void Subscribe(const Waker* w) const {
    std::lock_guard lock(mu_);
    wakers_.push_back(w);
  }
  void Unsubscribe(const Waker* w) const {
    std::lock_guard lock(mu_);
    wakers_.erase(std::find(wakers_.begin(), wakers_.end(), w));
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<const Waker*> wakers_;
  std::atomic<bool> fired_{false};
};

// Subscribes a waker to `stop` (when there is one) for the scope of one wait on another
// object's mutex and condition variable; made before that mutex is locked, as Subscribe
// requires.
class SignalWatch {
 public:
  SignalWatch(const Signal* stop, std::mutex* mu, std::condition_variable* cv)
      : stop_(stop), waker_{mu, cv} {
    if (stop_) stop_->Subscribe(&waker_);
  }
  ~SignalWatch() {
    if (stop_) stop_->Unsubscribe(&waker_);
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  bool Fired() const { return stop_ && stop_->Fired(); }

 private:
  const Signal* stop_;
  Signal::Waker waker_;
};

}  // namespace util

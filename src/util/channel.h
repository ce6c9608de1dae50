// A bounded queue between threads, after Go's channels.
//
// Capacity N > 0: Send waits while N values are queued. Capacity 0 (unbuffered): Send
// waits until a receiver has taken the value (a rendezvous). Values come out in the order
// they went in.
//
// Close() ends sending: later and waiting senders give up (their value is dropped), while
// receivers still take what is queued and then get nullopt. Closing twice is harmless.
//
// The waits that take a Signal give up as soon as it fires, even when a value or room is
// there at that moment; this is the "message or close signal, whichever first" wait of
// the terminal bridge, where output still queued at close is meant to be discarded.
//
// Thread safety: any number of senders and receivers on any threads. The channel must
// outlive every call on it (share it with std::shared_ptr when the lifetimes differ).
// Waiters are woken with notify_all: channels here carry few values, and a waiter that
// gives up on its signal must not swallow a wake-up meant for another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "util/signal.h"

namespace util {

template <class T>
class Channel {
 public:
  explicit Channel(size_t capacity = 0) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Waits for room (or, unbuffered, for a receiver to take the value). False when the
  // channel is or becomes closed first; the value is then dropped.
  bool Send(T value) { return SendImpl(std::move(value), nullptr); }
  // The same, also giving up (false, value dropped) when `stop` fires first.
  bool Send(T value, const Signal& stop) { return SendImpl(std::move(value), &stop); }

  // Queues the value only when that needs no wait: room in a buffered channel, or a
  // receiver already waiting on an unbuffered one. On false `value` is left as it was.
  template <class U>
  bool TrySend(U&& value) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    if (capacity_ > 0 ? queue_.size() >= capacity_ : !(queue_.empty() && receivers_ > 0)) {
      return false;
    }
    queue_.emplace_back(std::forward<U>(value));
    if (capacity_ == 0) ++placed_;  // nobody waits for this one to be taken
    not_empty_.notify_all();
    return true;
  }

  // Waits for a value; nullopt once the channel is closed and empty.
  std::optional<T> Receive() { return ReceiveImpl(nullptr); }
  // The same, also giving up (nullopt) when `stop` fires first.
  std::optional<T> Receive(const Signal& stop) { return ReceiveImpl(&stop); }

  // A value when one is there now (on an unbuffered channel: a sender is waiting).
  std::optional<T> TryReceive() {
    std::lock_guard lock(mu_);
    if (queue_.empty()) return std::nullopt;
    return TakeLocked();
  }

  // True for the call that closed the channel.
  bool Close() {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
    return true;
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  size_t Size() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }
  size_t Capacity() const { return capacity_; }

 private:
  bool SendImpl(T value, const Signal* stop) {
    SignalWatch watch(stop, &mu_, &not_full_);
    std::unique_lock lock(mu_);
    auto room = [&] { return capacity_ > 0 ? queue_.size() < capacity_ : queue_.empty(); };
    not_full_.wait(lock, [&] { return closed_ || watch.Fired() || room(); });
    if (closed_ || watch.Fired()) return false;
    queue_.push_back(std::move(value));
    not_empty_.notify_all();
    if (capacity_ > 0) return true;
    // Unbuffered: wait for the hand-over. Values are taken in order, so ours is taken once
    // the count of taken values reaches its ticket.
    const uint64_t ticket = ++placed_;
    not_full_.wait(lock, [&] { return taken_ >= ticket || closed_ || watch.Fired(); });
    if (taken_ >= ticket) return true;
    // Nobody took it: withdraw it. It is the only value queued, as a sender places one only
    // into an empty queue.
    queue_.pop_front();
    --placed_;
    not_full_.notify_all();
    return false;
  }

  std::optional<T> ReceiveImpl(const Signal* stop) {
    SignalWatch watch(stop, &mu_, &not_empty_);
    std::unique_lock lock(mu_);
    ++receivers_;
    not_empty_.wait(lock, [&] { return watch.Fired() || !queue_.empty() || closed_; });
    --receivers_;
    if (watch.Fired() || queue_.empty()) return std::nullopt;
    return TakeLocked();
  }

  T TakeLocked() {
    T v = std::move(queue_.front());
    queue_.pop_front();
    ++taken_;
    not_full_.notify_all();
    return v;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_;  // receivers wait here
  std::condition_variable not_full_;   // senders wait here, for room or for the hand-over
  std::deque<T> queue_;
  bool closed_ = false;
  size_t receivers_ = 0;  // receivers blocked in Receive
  // Unbuffered hand-over bookkeeping: values placed and values taken, ever.
  uint64_t placed_ = 0;
  uint64_t taken_ = 0;
};

}  // namespace util

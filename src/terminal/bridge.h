// The threads of one browser connection that is served by more than one thread: a terminal
// (the socket's reader and writer, a process's input copier) or a live log (a sender
// forwarding lines while the request's thread reads the socket).
//
// Every task must return once the connection is closed; `close` is what closes it (the
// socket, and whatever else a task may wait on). When the system will not make a thread,
// Start logs "<name>: cannot start a thread", closes the connection and returns false, so
// that connection ends instead of the process. Leaving the bridge's scope with tasks not
// joined (an early return, an exception) closes the connection first, then joins.
//
// Use, on the request's thread:
//   Bridge bridge("live log", [&] { follower.Stop(); ws.Close(); });
//   if (!bridge.Start([&] { /* send until the socket or the source ends */ })) return;
//   /* read until the socket ends */
//   bridge.Join();
//
// Thread safety: Start and Join from the owning thread; `close` may be called by the
// bridge from any of them, any number of times, so it must be idempotent.
#pragma once

#include <functional>
#include <string>

#include "util/task_group.h"

namespace terminal {

class Bridge {
 public:
  using Starter = util::TaskGroup::Starter;  // tests put one here that throws

  Bridge(std::string name, std::function<void()> close, Starter starter = nullptr);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  bool Start(std::function<void()> task);
  // Waits for every task started; the caller makes them end first.
  void Join();

 private:
  std::string name_;
  std::function<void()> close_;
  bool unjoined_ = false;  // a task started since the last Join
  util::TaskGroup tasks_;  // declared last: joined before the rest goes
};

}  // namespace terminal

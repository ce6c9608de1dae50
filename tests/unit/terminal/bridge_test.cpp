#include "terminal/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// The closing of a connection: wakes the tasks waiting for it.
struct FakeConnection {
  std::atomic<int> closes{0};
  void Close() { ++closes; }
  void WaitForClose() const {
    while (closes.load() == 0) std::this_thread::yield();
  }
};

// When the bridge closes the connection, by how it was left.
TEST(BridgeTest, ClosesTheConnectionOnlyWhenATaskCouldBeLeftWaiting) {
  struct Case {
    const char* name;
    bool fail_start;
    bool join;
    int want_closes;
  } cases[] = {
      // No thread: the connection ends instead of waiting for a task that never runs.
      {"no thread", true, false, 1},
      // Left early with a task waiting for the close: closed, then joined.
      {"left early", false, false, 1},
      // The task ended and was joined: the caller's own end of the connection stands
      // (the terminal still sends the output queued when the process ended).
      {"joined", false, true, 0},
  };
  for (const Case& c : cases) {
    FakeConnection conn;
    std::atomic<bool> task_ran{false};
    {
      terminal::Bridge::Starter starter = nullptr;
      if (c.fail_start) {
        starter = [](std::function<void()>) -> std::jthread {
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                  "thread creation");
        };
      }
      terminal::Bridge bridge(
          "test", [&] { conn.Close(); }, starter);
      bool started = bridge.Start([&] {
        task_ran = true;
        if (!c.join) conn.WaitForClose();
      });
      EXPECT_EQ(started, !c.fail_start) << c.name;
      if (c.join) bridge.Join();
    }
    EXPECT_EQ(task_ran.load(), !c.fail_start) << c.name;
    EXPECT_EQ(conn.closes.load(), c.want_closes) << c.name;
  }
}

}  // namespace

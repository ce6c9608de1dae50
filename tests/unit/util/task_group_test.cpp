#include "util/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// A starter that refuses every thread, as a system out of threads does.
std::jthread NoThread(std::function<void()>) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                          "thread creation");
}

// Leaving the group's scope asks its tasks to stop and waits for them: a task that runs
// until stopped ends, and every task has finished when the scope is left.
TEST(TaskGroupTest, LeavingTheScopeStopsAndJoinsEveryTask) {
  std::atomic<int> ended{0};
  {
    util::TaskGroup group;
    for (int i = 0; i < 4; ++i) {
      group.Start([&](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::yield();
        ++ended;
      });
    }
    group.Start([&] { ++ended; });
  }
  EXPECT_EQ(ended.load(), 5);
}

// What each way of running does when no thread can be made: Start reports it to the caller
// and leaves the task unrun; Run does the queued task on the caller's thread.
TEST(TaskGroupTest, NoThreadToBeHad) {
  util::TaskGroup group(util::TaskGroup::Options{.starter = NoThread});
  bool started = false;
  EXPECT_THROW(group.Start([&] { started = true; }), std::system_error);
  EXPECT_FALSE(started);
  EXPECT_EQ(group.Running(), 0u);

  std::thread::id ran_on;
  group.Run([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  group.Join();
}

// A long-lived group (the cluster runs) does not collect the threads of finished tasks,
// and Join waits for the running ones.
TEST(TaskGroupTest, FinishedTasksAreNotCountedAndJoinWaits) {
  util::TaskGroup group;
  std::atomic<bool> release{false};
  std::atomic<int> done{0};
  group.Start([&] { ++done; });
  while (group.Running() > 0) std::this_thread::yield();
  group.Start([&] {
    while (!release) std::this_thread::yield();
    ++done;
  });
  EXPECT_EQ(group.Running(), 1u);
  release = true;
  group.Join();
  EXPECT_EQ(done.load(), 2);
  EXPECT_EQ(group.Running(), 0u);
}

}  // namespace

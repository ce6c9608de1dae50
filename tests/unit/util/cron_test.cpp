#include "util/cron.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using util::CivilTime;
using util::CronSchedule;

TEST(CronSchedule, RefusesMalformedExpressions) {
  for (const char* expr : {
           "",                 // no fields
           "0 */60 * * *",     // five fields
           "0 0 * * * * *",    // seven
           "60 * * * * *",     // second out of range
           "* 60 * * * *",     // minute out of range
           "* * 24 * * *",     // hour out of range
           "* * * 0 * *",      // day of month starts at 1
           "* * * 32 * *",     // and ends at 31
           "* * * * 13 *",     // month
           "* * * * * 7",      // week day 0..6
           "* */0 * * * *",    // step 0
           "* 5-1 * * * *",    // backwards range
           "* 1-2-3 * * * *",  // two dashes
           "* */2/3 * * * *",  // two slashes
           "* *-5 * * * *",    // range from '*'
           "* x * * * *",      // not a number
           "* -1 * * * *",     // negative
           "? * * * * *",      // '?' only in the day fields
           "* 1,,2 * * * *",   // empty list member
           "* * * * FOO *",    // unknown month name
       }) {
    EXPECT_THROW(CronSchedule::Parse(expr), std::invalid_argument) << "'" << expr << "'";
  }
}

TEST(CronSchedule, NextFireTimes) {
  struct Case {
    const char* expr;
    CivilTime after;
    CivilTime next;
  };
  const std::vector<Case> cases = {
      // The console's hourly task: second 0 of minute 0 of every hour, */60 matching 0 only.
      {"0 */60 * * * *", {2024, 5, 1, 10, 0, 0}, {2024, 5, 1, 11, 0, 0}},
      {"0 */60 * * * *", {2024, 5, 1, 10, 59, 59}, {2024, 5, 1, 11, 0, 0}},
      {"0 */60 * * * *", {2024, 5, 1, 9, 59, 59}, {2024, 5, 1, 10, 0, 0}},
      {"0 */60 * * * *", {2024, 12, 31, 23, 30, 0}, {2025, 1, 1, 0, 0, 0}},
      // A step runs over the field's range from its start: 0, 25, 50.
      {"0 */25 * * * *", {2024, 5, 1, 10, 26, 0}, {2024, 5, 1, 10, 50, 0}},
      {"0 */25 * * * *", {2024, 5, 1, 10, 50, 0}, {2024, 5, 1, 11, 0, 0}},
      {"*/15 * * * * *", {2024, 5, 1, 10, 0, 44}, {2024, 5, 1, 10, 0, 45}},
      {"* * * * * *", {2024, 5, 1, 10, 0, 59}, {2024, 5, 1, 10, 1, 0}},
      // "a/n" runs from a to the end; ranges with steps; lists.
      {"0 10/20 * * * *", {2024, 5, 1, 10, 31, 0}, {2024, 5, 1, 10, 50, 0}},
      {"0 0 8-18/5 * * *", {2024, 5, 1, 13, 0, 0}, {2024, 5, 1, 18, 0, 0}},
      {"30 15,45 * * * *", {2024, 5, 1, 10, 15, 30}, {2024, 5, 1, 10, 45, 30}},
      // Day fields: 29 February only in leap years; 31 skips short months.
      {"0 0 0 29 2 *", {2023, 3, 1, 0, 0, 0}, {2024, 2, 29, 0, 0, 0}},
      {"0 0 12 31 * *", {2024, 4, 1, 0, 0, 0}, {2024, 5, 31, 12, 0, 0}},
      // Week days by number and name (2024-05-01 was a Wednesday).
      {"0 0 9 * * 1", {2024, 5, 1, 0, 0, 0}, {2024, 5, 6, 9, 0, 0}},
      {"0 0 9 * * sun", {2024, 5, 1, 0, 0, 0}, {2024, 5, 5, 9, 0, 0}},
      {"0 0 9 ? JUN MON-FRI", {2024, 5, 1, 0, 0, 0}, {2024, 6, 3, 9, 0, 0}},
      // Both day fields restricted: either matches (the 10th, or a Monday before it).
      {"0 0 0 10 * 1", {2024, 5, 1, 0, 0, 0}, {2024, 5, 6, 0, 0, 0}},
      {"0 0 0 10 * 1", {2024, 5, 6, 0, 0, 0}, {2024, 5, 10, 0, 0, 0}},
      // A day-of-month step is a restriction, not '*': with a week day, either matches.
      {"0 0 0 */10 * 6", {2024, 5, 1, 0, 0, 0}, {2024, 5, 4, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::optional<CivilTime> got = CronSchedule::Parse(c.expr).NextCivil(c.after);
    ASSERT_TRUE(got.has_value()) << c.expr;
    EXPECT_EQ(*got, c.next) << c.expr << " after " << c.after.year << "-" << c.after.month << "-"
                            << c.after.day << " " << c.after.hour << ":" << c.after.minute << ":"
                            << c.after.second << " gave " << got->year << "-" << got->month << "-"
                            << got->day << " " << got->hour << ":" << got->minute << ":"
                            << got->second;
  }
}

TEST(CronSchedule, ADayThatNeverComesHasNoNextTime) {
  EXPECT_FALSE(CronSchedule::Parse("0 0 0 30 2 *").NextCivil({2024, 1, 1, 0, 0, 0}).has_value());
}

TEST(CronSchedule, NextOnTheClockIsOnTheHourAndWithinOne) {
  auto now = std::chrono::system_clock::now();
  auto next = CronSchedule::Parse("0 */60 * * * *").Next(now);
  ASSERT_TRUE(next.has_value());
  EXPECT_GT(*next, now);
  EXPECT_LE(*next, now + std::chrono::hours(1));
  time_t t = std::chrono::system_clock::to_time_t(*next);
  tm local{};
  localtime_r(&t, &local);
  EXPECT_EQ(local.tm_min, 0);
  EXPECT_EQ(local.tm_sec, 0);
}

// Waits for `cond` under a deadline.
template <typename F>
bool WaitFor(F cond) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(TaskRunner, RunsTasksByScheduleAndStopsThemInReverseOrder) {
  util::TaskRunner runner;
  std::atomic<int> short_runs{0}, long_runs{0};
  std::mutex mu;
  std::vector<std::string> stopped;
  // A run that lasts until the runner stops, then notes which task it was.
  auto long_task = [&](const char* name) {
    return util::ScheduledTask{name, CronSchedule::Parse("* * * * * *"),
                               [&, name](std::stop_token stop) {
                                 ++long_runs;
                                 std::mutex m;
                                 std::condition_variable_any cv;
                                 std::unique_lock<std::mutex> l(m);
                                 cv.wait(l, stop, [] { return false; });
                                 std::lock_guard<std::mutex> g(mu);
                                 stopped.push_back(name);
                               }};
  };
  runner.AddTask("first", long_task("first"));
  runner.AddTask("second", {"second", CronSchedule::Parse("* * * * * *"),
                            [&](std::stop_token) { ++short_runs; }});
  runner.AddTask("third", long_task("third"));
  EXPECT_EQ(runner.keys(), (std::vector<std::string>{"first", "second", "third"}));
  runner.Start();
  EXPECT_TRUE(runner.running());
  // A task runs again and again on its own thread, beside the long runs of the others.
  EXPECT_TRUE(WaitFor([&] { return short_runs.load() >= 2 && long_runs.load() == 2; }));
  runner.Stop();
  EXPECT_FALSE(runner.running());
  {
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(stopped, (std::vector<std::string>{"third", "first"}));
  }
  EXPECT_EQ(long_runs.load(), 2);  // a long run is never overlapped by its next time
  runner.Stop();                   // twice is harmless
}

TEST(TaskRunner, AFailingRunDoesNotEndItsTask) {
  util::TaskRunner runner;
  std::atomic<int> runs{0};
  runner.AddTask("boom", {"boom", CronSchedule::Parse("* * * * * *"), [&](std::stop_token) {
                            ++runs;
                            throw std::runtime_error("failed run");
                          }});
  runner.Start();
  EXPECT_TRUE(WaitFor([&] { return runs.load() >= 2; }));
  runner.Stop();
}

}  // namespace

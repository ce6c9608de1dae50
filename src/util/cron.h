// Six-field cron schedules ("second minute hour day-of-month month day-of-week") and the
// runner of scheduled tasks registered by key.
//
// Field syntax, per field: "*" (or "?" in the day fields), a number, a range "a-b", a step
// "*/n", "a-b/n" or "a/n" (a to the field's end), and lists of these joined by ",". Months
// and week days also take their English three-letter names (JAN..DEC, SUN..SAT); Sunday is 0.
// A step runs over the field's whole range, so "*/60" in the minute field is minute 0 only
// and "*/25" is minutes 0, 25 and 50. When both day fields are restricted a day matches
// when either does (classic cron); when one of them is "*" or "?" both must match.
//
// Thread safety: a CronSchedule is immutable after Parse; TaskRunner is safe to use from
// any thread.
#pragma once

#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace util {

// A wall-clock time without a zone, to the second.
struct CivilTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;

  bool operator==(const CivilTime&) const = default;
};

class CronSchedule {
 public:
  // Throws std::invalid_argument naming the bad field for anything else than six fields of
  // the syntax above.
  static CronSchedule Parse(std::string_view expr);

  // The first matching time strictly after `after`; nullopt when none comes within five
  // years (a day that never exists, such as 30 February).
  std::optional<CivilTime> NextCivil(const CivilTime& after) const;
  // The same on the system clock, in the server's local time zone.
  std::optional<std::chrono::system_clock::time_point> Next(
      std::chrono::system_clock::time_point after) const;

  const std::string& expression() const { return expr_; }

 private:
  bool DayMatches(int year, int month, int day) const;

  std::string expr_;
  std::bitset<60> seconds_, minutes_;
  std::bitset<24> hours_;
  std::bitset<32> days_;    // 1..31
  std::bitset<13> months_;  // 1..12
  std::bitset<7> weekdays_;
  bool days_star_ = false, weekdays_star_ = false;
};

// A scheduled task: its name (for logs), schedule and work. The work gets a stop token
// that is set when the runner stops, so a long run can end early.
struct ScheduledTask {
  std::string name;
  CronSchedule schedule;
  std::function<void(std::stop_token)> work;
};

// Runs each registered task on a thread of its own at the times of its schedule. A run
// that is still going when the next time comes makes that time be skipped (runs of one
// task never overlap). An exception out of a run is logged and the task goes on.
class TaskRunner {
 public:
  TaskRunner() = default;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  ~TaskRunner() { Stop(); }

  // Registers (or replaces, before Start) the task under `key`.
  void AddTask(const std::string& key, ScheduledTask task);
  // Starts every registered task; a second call does nothing.
  void Start();
  // Stops the tasks in the reverse order of their registration, each after its current
  // run (if any) has ended; safe to call more than once.
  void Stop();
  bool running() const;
  std::vector<std::string> keys() const;

 private:
  struct Entry {
    std::string key;
    ScheduledTask task;
    std::jthread thread;
  };
  static void Loop(std::stop_token stop, const ScheduledTask& task);

  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Entry>> entries_;  // stable addresses: threads hold tasks
  bool started_ = false;
};

}  // namespace util

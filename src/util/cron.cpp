/*
 * Parses cron expressions into one bit set per field, finds the next matching time and runs tasks
 * at those times. NextCivil searches on a zone-free scale where every day has 86400 seconds, and
 * Next ties that search to the system clock through localtime_r and mktime. Each task thread sits
 * in Loop, which asks for the next time afresh after every run. mu_ guards the entry list and the
 * started flag. The threads read their tasks by reference without that lock, so a thread has to be
 * joined before its task is overwritten.
 */
#include "util/cron.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "util/log.h"

namespace util {
namespace {

constexpr int64_t kDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as months 10 and 11 of the year before, which puts the leap day
  // last. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080
  // - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  // Integer division truncates toward zero; the shift makes negative values round down, keeping
  // doe within 0..146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2));
}

// Seconds of a civil time counted as if it were UTC: a plain scale to step along.
int64_t ToSeconds(const CivilTime& c) {
  return DaysFromCivil(c.year, c.month, c.day) * kDay + c.hour * 3600 + c.minute * 60 + c.second;
}

CivilTime FromSeconds(int64_t s) {
  // Rounds down for times before 1970, so rest stays within 0..86399: s = -1 gives day -1 and rest
  // 86399, that is 23:59:59.
  int64_t days = s >= 0 ? s / kDay : (s - kDay + 1) / kDay;
  int64_t rest = s - days * kDay;
  CivilTime c;
  CivilFromDays(days, &c.year, &c.month, &c.day);
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  return c;
}

int Weekday(int year, int month, int day) {
  int64_t d = DaysFromCivil(year, month, day);
  // d % 7 can be as low as -6; adding 11 (4 + 7) keeps the sum positive. Day -1 gives 10 % 7 = 3,
  // a Wednesday.
  return static_cast<int>(((d % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  // Empty pieces are kept, so "1,,2" yields an empty middle part that Number then rejects. The
  // pieces are views into s.
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    out.push_back(
        s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) return out;
    start = p + 1;
  }
}

struct FieldSpec {
  const char* name;
  int min, max;
  const char* const* names;  // names[i] stands for min + i; nullptr when none
  bool question_mark;        // "?" allowed (day fields)
};

// The closing nullptr ends the name search in Number.
constexpr const char* kMonthNames[] = {"jan", "feb", "mar", "apr", "may", "jun",  "jul",
                                       "aug", "sep", "oct", "nov", "dec", nullptr};
constexpr const char* kDayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat", nullptr};

[[noreturn]] void Bad(const FieldSpec& f, std::string_view text, const std::string& why) {
  throw std::invalid_argument("cron: " + std::string(f.name) + " field \"" + std::string(text) +
                              "\": " + why);
}

int Number(const FieldSpec& f, std::string_view field, std::string_view s) {
  if (f.names) {
    std::string lower(s);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A name's value is its index plus the field's minimum: "mar" is 1 + 2 = 3.
    for (int i = 0; f.names[i]; ++i) {
      if (lower == f.names[i]) return f.min + i;
    }
  }
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || s[0] == '-' || s[0] == '+') {
    Bad(f, field, "\"" + std::string(s) + "\" is not a number");
  }
  return v;
}

// Sets the bits of one field; *star is set when a part was "*" or "?" without a step
// above 1 (the day fields combine differently then).
template <size_t N>
void ParseField(const FieldSpec& f, std::string_view text, std::bitset<N>* bits, bool* star) {
  if (text.empty()) Bad(f, text, "empty");
  for (std::string_view part : Split(text, ',')) {
    std::vector<std::string_view> range_step = Split(part, '/');
    if (range_step.size() > 2) Bad(f, text, "too many '/'");
    std::vector<std::string_view> low_high = Split(range_step[0], '-');
    if (low_high.size() > 2) Bad(f, text, "too many '-'");
    int start, end;
    bool part_star = false;
    if (low_high[0] == "*" || (f.question_mark && low_high[0] == "?")) {
      if (low_high.size() > 1) Bad(f, text, "a range cannot start with '*'");
      start = f.min;
      end = f.max;
      part_star = true;
    } else {
      start = Number(f, text, low_high[0]);
      end = low_high.size() == 2 ? Number(f, text, low_high[1]) : start;
    }
    int step = 1;
    if (range_step.size() == 2) {
      step = Number(f, text, range_step[1]);
      if (step < 1) Bad(f, text, "step must be at least 1");
      // In the minute field "5/20" gives 5, 25 and 45.
      if (!part_star && low_high.size() == 1) end = f.max;  // "a/n": from a to the end
      if (step > 1) part_star = false;
    }
    // Bits are indexed by the value itself, so this check also keeps them inside the bit set.
    if (start < f.min || end > f.max) {
      Bad(f, text, "out of range " + std::to_string(f.min) + "-" + std::to_string(f.max));
    }
    // Ranges do not wrap: "fri-mon" has to be written "fri-sat,sun-mon".
    if (start > end) Bad(f, text, "range start beyond its end");
    for (int v = start; v <= end; v += step) bits->set(static_cast<size_t>(v));
    if (part_star) *star = true;
  }
}

}  // namespace

CronSchedule CronSchedule::Parse(std::string_view expr) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < expr.size()) {
    while (i < expr.size() && std::isspace(static_cast<unsigned char>(expr[i]))) ++i;
    size_t start = i;
    while (i < expr.size() && !std::isspace(static_cast<unsigned char>(expr[i]))) ++i;
    if (i > start) fields.push_back(expr.substr(start, i - start));
  }
  if (fields.size() != 6) {
    throw std::invalid_argument(
        "cron: expected 6 fields (second minute hour day month weekday), "
        "got " +
        std::to_string(fields.size()) + " in \"" + std::string(expr) + "\"");
  }
  static const FieldSpec kSecond{"second", 0, 59, nullptr, false};
  static const FieldSpec kMinute{"minute", 0, 59, nullptr, false};
  static const FieldSpec kHour{"hour", 0, 23, nullptr, false};
  static const FieldSpec kDom{"day-of-month", 1, 31, nullptr, true};
  static const FieldSpec kMonth{"month", 1, 12, kMonthNames, false};
  static const FieldSpec kDow{"day-of-week", 0, 6, kDayNames, true};
  CronSchedule s;
  s.expr_ = std::string(expr);
  // Only the two day fields use their star flag; the others need somewhere to write it.
  bool ignored = false;
  ParseField(kSecond, fields[0], &s.seconds_, &ignored);
  ParseField(kMinute, fields[1], &s.minutes_, &ignored);
  ParseField(kHour, fields[2], &s.hours_, &ignored);
  ParseField(kDom, fields[3], &s.days_, &s.days_star_);
  ParseField(kMonth, fields[4], &s.months_, &ignored);
  ParseField(kDow, fields[5], &s.weekdays_, &s.weekdays_star_);
  return s;
}

bool CronSchedule::DayMatches(int year, int month, int day) const {
  bool dom = days_.test(static_cast<size_t>(day));
  bool dow = weekdays_.test(static_cast<size_t>(Weekday(year, month, day)));
  // A star field has all its bits set, so "and" leaves the decision to the other field. With both
  // restricted, "0 0 0 13 * fri" matches every 13th and every Friday.
  if (days_star_ || weekdays_star_) return dom && dow;
  return dom || dow;
}

std::optional<CivilTime> CronSchedule::NextCivil(const CivilTime& after) const {
  // Starting one second on makes the result strictly later than the argument.
  int64_t s = ToSeconds(after) + 1;
  const int last_year = after.year + 5;
  // Units are tested from month down to second. A mismatch jumps to the start of the next such
  // unit, and the tests restart from the month because the jump may cross into a new day, month or
  // year.
  for (;;) {
    CivilTime c = FromSeconds(s);
    if (c.year > last_year) return std::nullopt;
    if (!months_.test(static_cast<size_t>(c.month))) {
      int y = c.month == 12 ? c.year + 1 : c.year;
      int m = c.month == 12 ? 1 : c.month + 1;
      s = DaysFromCivil(y, m, 1) * kDay;
      continue;
    }
    if (!DayMatches(c.year, c.month, c.day)) {
      s = DaysFromCivil(c.year, c.month, c.day) * kDay + kDay;
      continue;
    }
    if (!hours_.test(static_cast<size_t>(c.hour))) {
      // Drops the minutes and seconds: 10:17:05 becomes 11:00:00.
      s = s - c.minute * 60 - c.second + 3600;
      continue;
    }
    if (!minutes_.test(static_cast<size_t>(c.minute))) {
      s = s - c.second + 60;
      continue;
    }
    if (!seconds_.test(static_cast<size_t>(c.second))) {
      ++s;
      continue;
    }
    return c;
  }
}

std::optional<std::chrono::system_clock::time_point> CronSchedule::Next(
    std::chrono::system_clock::time_point after) const {
  using namespace std::chrono;
  time_t t = system_clock::to_time_t(after);
  // to_time_t may round up; step back so no second is skipped.
  if (system_clock::from_time_t(t) > after) --t;
  tm local{};
  localtime_r(&t, &local);
  CivilTime cursor{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
  // A wall-clock time repeated when the clocks go back can map to the past: go on from it.
  for (int attempt = 0; attempt < 100000; ++attempt) {
    std::optional<CivilTime> next = NextCivil(cursor);
    if (!next) return std::nullopt;
    tm want{};
    want.tm_year = next->year - 1900;
    want.tm_mon = next->month - 1;
    want.tm_mday = next->day;
    want.tm_hour = next->hour;
    want.tm_min = next->minute;
    want.tm_sec = next->second;
    // Lets mktime work out whether summer time applies on that date; a fixed flag could shift the
    // result by the clock change.
    want.tm_isdst = -1;
    time_t at = mktime(&want);
    if (at == static_cast<time_t>(-1)) return std::nullopt;
    // Compared as real time, since a later wall-clock time may still map to t or before. Crossing
    // a repeated hour with an every-second schedule can take about 3600 attempts, well within the
    // limit.
    if (at > t) return system_clock::from_time_t(at);
    cursor = *next;
  }
  return std::nullopt;
}

// ---- TaskRunner ---------------------------------------------------------------------

void TaskRunner::Loop(std::stop_token stop, const ScheduledTask& task) {
  // Local to this thread: they exist only to make the timed wait interruptible by the stop token.
  std::mutex mu;
  std::condition_variable_any cv;
  while (!stop.stop_requested()) {
    // Computed from the current time rather than the previous due time, so times that passed
    // during a long run are dropped instead of caught up.
    auto next = task.schedule.Next(std::chrono::system_clock::now());
    if (!next) {
      LOG_ERROR("task", task.name, "has no next run time:", task.schedule.expression());
      // Ends this thread only; the entry stays registered.
      return;
    }
    {
      std::unique_lock<std::mutex> lock(mu);
      // Wakes early only when stopped: nothing else notifies this condition.
      cv.wait_until(lock, stop, *next, [] { return false; });
      // The wait ends on a stop as well as on time, so this keeps a stopped task from starting
      // another run.
      if (stop.stop_requested()) return;
      if (std::chrono::system_clock::now() < *next) continue;  // clock moved back
    }
    // An exception leaving the thread function would terminate the process.
    try {
      task.work(stop);
    } catch (const std::exception& e) {
      LOG_ERROR("task", task.name, "failed:", e.what());
    } catch (...) {
      LOG_ERROR("task", task.name, "failed");
    }
  }
}

void TaskRunner::AddTask(const std::string& key, ScheduledTask task) {
  std::unique_lock<std::mutex> lock(mu_);
  for (auto& e : entries_) {
    if (e->key != key) continue;
    // Replacing a running task: stop the old one outside the lock.
    std::jthread old = std::move(e->thread);
    // Work that calls keys() or running() needs mu_ to finish, so joining it with the lock held
    // would deadlock.
    lock.unlock();
    // Assigning an empty jthread requests a stop and joins, so the old thread has ended before its
    // task is overwritten. The entry keeps its place in the stop order.
    old = std::jthread();
    lock.lock();
    e->task = std::move(task);
    if (started_) e->thread = std::jthread(Loop, std::cref(e->task));
    return;
  }
  entries_.push_back(std::make_unique<Entry>(Entry{key, std::move(task), {}}));
  // jthread passes its own stop token as Loop's first argument.
  if (started_) entries_.back()->thread = std::jthread(Loop, std::cref(entries_.back()->task));
}

void TaskRunner::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (started_) return;
  started_ = true;
  for (auto& e : entries_) e->thread = std::jthread(Loop, std::cref(e->task));
}

void TaskRunner::Stop() {
  // Threads are moved out under the lock and joined after it is released. The entries remain, so a
  // later Start runs them again.
  std::vector<std::jthread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    started_ = false;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (it->get()->thread.joinable()) threads.push_back(std::move(it->get()->thread));
    }
  }
  // In reverse order of registration: each is asked to stop and joined before the next.
  for (auto& t : threads) {
    t.request_stop();
    t.join();
  }
}

bool TaskRunner::running() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Turns false as soon as Stop begins, while runs may still be finishing.
  return started_;
}

std::vector<std::string> TaskRunner::keys() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e->key);
  return out;
}

}  // namespace util

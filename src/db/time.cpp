/*
 * Turns instants into civil text and back with plain arithmetic on seconds and fixed offsets, so
 * no time zone data is consulted. The two text forms shift the instant by kStoreOffsetSeconds and
 * split it with ToCivil. Parse goes the other way: it checks digits and field ranges, builds
 * seconds with CivilToUnix, then subtracts the offset. GoBodyDecode wraps Parse for request
 * bodies.
 */
#include "db/time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace db {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

struct Civil {
  int year, month, day, hour, minute, second;
};

Civil ToCivil(int64_t seconds) {
  int64_t day_count = seconds / 86400;
  int64_t rem = seconds % 86400;
  // Division truncates toward zero, so a time before 1970 can leave a negative remainder, which
  // moves to the previous day: -1 gives day 0 and -1, corrected to day -1 and 86399, or 1969-12-31
  // 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --day_count;
  }
  year_month_day ymd{sys_days{days{day_count}}};
  return Civil{int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())),
               int(rem / 3600), int(rem % 3600 / 60),       int(rem % 60)};
}

// Reads exactly n decimal digits, with no sign or space allowed; `out` is written only on success.
bool Digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

int64_t CivilToUnix(int year, int month, int day, int hour, int minute, int second) {
  sys_days d = std::chrono::year{year} / std::chrono::month{unsigned(month)} /
               std::chrono::day{unsigned(day)};
  return int64_t(d.time_since_epoch().count()) * 86400 + hour * 3600 + minute * 60 + second;
}

bool ValidCivil(int year, int month, int day, int hour, int minute, int second) {
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return false;
  year_month_day ymd{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                     std::chrono::day{unsigned(day)}};
  return day >= 1 && ymd.ok();
}

Time Time::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Time{int64_t(ts.tv_sec), int32_t(ts.tv_nsec), true};
}

std::string Time::Rfc3339() const {
  if (!set) return "0001-01-01T00:00:00Z";
  Civil c = ToCivil(unix_seconds + kStoreOffsetSeconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  std::string out = buf;
  if (nanos != 0) {
    // Nine padded digits keep the leading zeros: 120000000 prints .120000000 and is cut to .12,
    // while 5000 ends as .000005.
    std::snprintf(buf, sizeof buf, ".%09d", nanos);
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  out += "+08:00";
  return out;
}

std::string Time::DatetimeText() const {
  if (!set) return "";
  Civil c = ToCivil(unix_seconds + kStoreOffsetSeconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return buf;
}

// `out` is cleared first, so refused text leaves a time not set.
bool Time::Parse(std::string_view s, Time* out) {
  *out = Time{};
  if (s.empty() || s == "0001-01-01T00:00:00Z") return true;
  int y, mo, d, h, mi, se;
  // The length test comes before s[4] and the later fixed positions are read; text up to the
  // seconds is 19 long.
  if (!Digits(s, 0, 4, &y) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, &mo) ||
      s[7] != '-' || !Digits(s, 8, 2, &d) || (s[10] != 'T' && s[10] != ' ') ||
      !Digits(s, 11, 2, &h) || s[13] != ':' || !Digits(s, 14, 2, &mi) || s[16] != ':' ||
      !Digits(s, 17, 2, &se)) {
    return false;
  }
  if (!ValidCivil(y, mo, d, h, mi, se)) return false;
  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int ndigits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are skipped, not rounded.
      if (ndigits < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++ndigits;
      }
      ++pos;
    }
    if (ndigits == 0) return false;
    // Scales to nanoseconds: .25 gives 25 with two digits, then seven tens make it 250000000.
    for (int i = ndigits; i < 9; ++i) nanos *= 10;
  }
  int64_t offset = kStoreOffsetSeconds;
  // The T form must name its zone; the form with a space takes none and keeps the store offset.
  if (s[10] == 'T') {
    if (pos >= s.size()) return false;
    if (s[pos] == 'Z' && pos + 1 == s.size()) {
      offset = 0;
    } else if ((s[pos] == '+' || s[pos] == '-') && pos + 6 == s.size() && s[pos + 3] == ':') {
      int oh, om;
      if (!Digits(s, pos + 1, 2, &oh) || !Digits(s, pos + 4, 2, &om)) return false;
      // -05:30 gives -19800; subtracting it below adds five and a half hours to reach UTC.
      offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    } else {
      return false;
    }
  } else if (pos != s.size()) {
    return false;
  }
  *out = Time{CivilToUnix(y, mo, d, h, mi, se) - offset, nanos, true};
  return true;
}

}  // namespace db

namespace db {

json::GoBodyResult GoBodyDecode(const json::Value& v, Time& out) {
  if (!v.is_string()) return {json::GoBodyResult::kWrongType, {}};
  if (!Time::Parse(v.as_string(), &out)) {
    return {json::GoBodyResult::kRefused,
            "parsing time " + json::Value(v).Dump() + " as \"2006-01-02T15:04:05Z07:00\""};
  }
  return {};
}

}  // namespace db

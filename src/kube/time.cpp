/*
 * Turns microsecond instants into RFC 3339 text and back with its own calendar arithmetic, so the
 * local time zone plays no part. Parsing reads fixed columns, rejects fields out of range,
 * converts the date to a day count and subtracts the zone offset; formatting runs the other way,
 * from floored seconds to a day count and a date. Both directions meet in days since 1970-01-01,
 * which may be negative. Nothing here keeps state.
 */
#include "kube/time.h"

#include <cstdio>
#include <stdexcept>

namespace kube {
namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian), Howard Hinnant's algorithm.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is made to start in March, so a leap day falls at its end and month lengths follow
  // one formula. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 *
  // 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

// Expects b > 0 and leaves r in 0..b-1 also for times before 1970: -1 second gives day -1 and
// 86399 seconds, where plain division would give day 0 and a negative time of day.
void FloorDiv(int64_t a, int64_t b, int64_t& q, int64_t& r) {
  q = a / b;
  r = a % b;
  if (r < 0) {
    r += b;
    --q;
  }
}

std::string Format(int64_t seconds, int32_t micros, bool with_micros) {
  int64_t days, secs;
  FloorDiv(seconds, 86400, days, secs);
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  char buf[64];
  int n;
  if (with_micros) {
    n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%06dZ",
                      static_cast<long long>(y), m, d, static_cast<int>(secs / 3600),
                      static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60), micros);
  } else {
    n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02dZ",
                      static_cast<long long>(y), m, d, static_cast<int>(secs / 3600),
                      static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  }
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

Time Time::FromTimePoint(std::chrono::system_clock::time_point tp) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(tp.time_since_epoch()).count();
  int64_t s, r;
  FloorDiv(us, 1000000, s, r);
  return FromUnix(s, static_cast<int32_t>(r));
}

std::optional<Time> Time::TryParse(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  int year, mon, day, hour, min, sec;
  // The size test must come before the plain s[...] reads: 20 characters, the length with a bare
  // Z, cover each fixed column up to the seconds.
  if (!Digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, mon) ||
      s[7] != '-' || !Digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !Digits(s, 11, 2, hour) || s[13] != ':' || !Digits(s, 14, 2, min) || s[16] != ':' ||
      !Digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  // The month is checked first because DaysInMonth indexes its table with it.
  if (mon < 1 || mon > 12 || day < 1 || day > DaysInMonth(year, mon) || hour > 23 || min > 59 ||
      sec > 59) {
    return std::nullopt;
  }
  size_t pos = 19;
  int32_t micros = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int scale = 100000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // The sixth digit has scale 1 and later ones scale 0, so ".1234567" gives 123456: extra
      // digits are accepted but dropped.
      micros += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  int offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // Local time is ahead of UTC for a plus sign, so the offset is subtracted below:
    // 12:00:00+02:00 has offset 7200 and becomes 10:00:00Z.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(mon), static_cast<unsigned>(day));
  return FromUnix(days * 86400 + hour * 3600 + min * 60 + sec - offset, micros);
}

Time Time::Parse(std::string_view text) {
  auto t = TryParse(text);
  if (!t) {
    throw std::invalid_argument("parsing time \"" + std::string(text) +
                                "\" as \"2006-01-02T15:04:05Z07:00\": cannot parse");
  }
  return *t;
}

std::string Time::Rfc3339() const { return Format(Unix(), 0, false); }

std::string Time::Rfc3339Micro() const { return Format(Unix(), Micros(), true); }

std::string Time::Json() const {
  if (IsZero()) return "null";
  return "\"" + Rfc3339() + "\"";
}

}  // namespace kube

// A stored time: an instant with nanoseconds, or "never set". Columns hold it as a
// DATETIME in Asia/Shanghai (+08:00); answers show it as RFC 3339 text with +08:00.
// Plain value, thread-compatible.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/go_body.h"

namespace db {

struct Time {
  int64_t unix_seconds = 0;
  int32_t nanos = 0;
  bool set = false;

  static Time Now();
  static Time FromUnix(int64_t seconds, int32_t nanos = 0) { return Time{seconds, nanos, true}; }

  bool IsZero() const { return !set; }
  // RFC 3339 with the +08:00 offset, fractional seconds only when non-zero (trailing
  // zeros dropped); a time never set gives "0001-01-01T00:00:00Z".
  std::string Rfc3339() const;
  // "YYYY-MM-DD HH:MM:SS" in +08:00 (the stored form); "" when not set.
  std::string DatetimeText() const;
  // Parses RFC 3339 text (as written by Rfc3339, any offset, "Z") or "YYYY-MM-DD
  // HH:MM:SS[.frac]" taken in +08:00. "0001-01-01T00:00:00Z" and "" give a time not set.
  // Returns false on malformed text.
  static bool Parse(std::string_view text, Time* out);

  bool operator==(const Time&) const = default;
};

// A time member of a request body read as Go reads a time.Time (json/go_body.h): RFC 3339
// text; other text is refused with Go's wording.
inline const char* GoBodyType(json::Tag<Time>) { return "time.Time"; }
json::GoBodyResult GoBodyDecode(const json::Value& v, Time& out);

// Seconds since the epoch of a civil time read as UTC, and whether the fields name a
// real date and time (month 1-12, day within the month, 24-hour clock).
int64_t CivilToUnix(int year, int month, int day, int hour, int minute, int second);
bool ValidCivil(int year, int month, int day, int hour, int minute, int second);

// The fixed offset of stored times (Asia/Shanghai has no daylight saving).
inline constexpr int64_t kStoreOffsetSeconds = 8 * 3600;

}  // namespace db

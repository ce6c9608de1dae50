// Kubernetes times (metav1.Time and metav1.MicroTime): RFC 3339 on the wire, UTC on output.
// A Time is a plain 8-byte value (microseconds since the Unix epoch); its zero value is
// Go's zero time (0001-01-01T00:00:00Z), which sorts before every real time and is written as
// null. Parse throws std::invalid_argument with Go's wording; everything else is noexcept.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kube {

class Time {
 public:
  // Unix seconds of Go's zero time.
  static constexpr int64_t kZeroUnix = -62135596800;

  Time() = default;
  static Time FromUnix(int64_t seconds, int32_t micros = 0) {
    Time t;
    t.us_ = seconds * 1000000 + micros;
    return t;
  }
  static Time FromTimePoint(std::chrono::system_clock::time_point tp);
  static Time Now() { return FromTimePoint(std::chrono::system_clock::now()); }

  // Any RFC 3339 time ("2024-03-01T10:00:00Z", "2024-03-01T12:00:00.5+02:00"). Fractions are
  // kept to the microsecond (truncated). Throws std::invalid_argument.
  static Time Parse(std::string_view text);
  static std::optional<Time> TryParse(std::string_view text);

  bool IsZero() const { return us_ == kZeroUnix * 1000000; }
  // Whole seconds (rounded down) and the microseconds past them.
  int64_t Unix() const { return us_ >= 0 ? us_ / 1000000 : -((-us_ + 999999) / 1000000); }
  int32_t Micros() const { return static_cast<int32_t>(us_ - Unix() * 1000000); }
  std::chrono::system_clock::time_point ToTimePoint() const {
    return std::chrono::system_clock::time_point(std::chrono::microseconds(us_));
  }
  // The same instant without its fraction (what metav1.Time keeps once serialised).
  Time Truncated() const { return FromUnix(Unix()); }

  // "2024-03-01T10:00:00Z" (UTC, whole seconds), also for the zero time.
  std::string Rfc3339() const;
  // "2024-03-01T10:00:00.123456Z" (metav1.MicroTime's layout).
  std::string Rfc3339Micro() const;
  // JSON of a metav1.Time: null when zero, else the quoted Rfc3339().
  std::string Json() const;

  friend bool operator==(const Time&, const Time&) = default;
  friend auto operator<=>(const Time&, const Time&) = default;

 private:
  int64_t us_ = kZeroUnix * 1000000;
};

}  // namespace kube

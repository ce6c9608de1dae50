/*
 * Renders times as UTC text, and falls back on that text when a containment test mixes a text with
 * a time.
 */
#include "resource/dataselect/comparable.h"

#include <cstdio>

namespace dataselect {

std::string StdComparableTime::Rfc3339() const {
  using namespace std::chrono;
  const sys_seconds t{seconds{unix_}};
  // Rounding down keeps times before 1970 right: -1 gives the day 1969-12-31 and 23:59:59, where
  // truncation would give a negative time of day.
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()),
                        unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                        int(hms.minutes().count()), int(hms.seconds().count()));
  // A negative n, snprintf's failure, gives an empty text instead of a huge size.
  return std::string(buf, n > 0 ? size_t(n) : 0);
}

bool ComparableValue::Contains(const ComparableValue& other) const {
  if (is_time_ == other.is_time_) {
    return is_time_ ? time_.Contains(other.time_) : text_.Contains(other.text_);
  }
  auto text = [](const ComparableValue& v) {
    return v.AsString() ? std::string(v.AsString()->text()) : v.AsTime()->Rfc3339();
  };
  return text(*this).find(text(other)) != std::string::npos;
}

}  // namespace dataselect

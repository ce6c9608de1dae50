// Property values of list cells, as filtering and sorting compare them: a text or a point in
// time. A small value type (no allocation for a borrowed text), since a sort of 50,000 cells
// asks for two of them per comparison.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace dataselect {

// A text compared byte by byte.
class StdComparableString {
 public:
  StdComparableString() = default;
  // Owns its text (filter values, texts a cell computes).
  explicit StdComparableString(std::string text) : owned_(std::move(text)), is_owned_(true) {}
  // Refers to text that outlives the value (a field of the object a cell wraps).
  static StdComparableString Borrowed(std::string_view text) {
    StdComparableString s;
    s.borrowed_ = text;
    return s;
  }

  std::string_view text() const { return is_owned_ ? std::string_view(owned_) : borrowed_; }
  // Whether text() points outside this value.
  bool borrowed() const { return !is_owned_; }

  // -1, 0, 1: lexicographic by unsigned bytes.
  int Compare(const StdComparableString& other) const {
    // char_traits<char>::compare is memcmp: unsigned bytes, as Go compares strings.
    int c = text().compare(other.text());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // Whether other's text occurs in this text (case-sensitive; "" occurs in every text).
  bool Contains(const StdComparableString& other) const {
    return text().find(other.text()) != std::string_view::npos;
  }

  friend bool operator==(const StdComparableString& a, const StdComparableString& b) {
    return a.text() == b.text();
  }

 private:
  // Two plain members and a flag rather than a variant: the sort reads text() twice per
  // comparison, and a branch is cheaper than a visit.
  std::string owned_;
  std::string_view borrowed_;
  bool is_owned_ = false;
};

// A point in time, compared by whole seconds since the Unix epoch: two times within the
// same second are equal.
class StdComparableTime {
 public:
  StdComparableTime() = default;
  explicit StdComparableTime(std::chrono::system_clock::time_point t)
      : unix_(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count()) {}
  static StdComparableTime FromUnix(int64_t seconds) {
    StdComparableTime t;
    t.unix_ = seconds;
    return t;
  }

  int64_t Unix() const { return unix_; }
  // "2024-03-01T10:00:00Z": the form in which the views show times.
  std::string Rfc3339() const;

  int Compare(const StdComparableTime& other) const {
    return unix_ < other.unix_ ? -1 : unix_ > other.unix_ ? 1 : 0;
  }
  bool Contains(const StdComparableTime& other) const { return Compare(other) == 0; }

  friend bool operator==(const StdComparableTime&, const StdComparableTime&) = default;

 private:
  int64_t unix_ = 0;
};

// Either of the two. Compare and Contains are meant for two values of the same type; for
// mixed types they stay defined instead of failing:
//  - Compare puts every text before every time;
//  - Contains looks for the other value's text form in this value's text form, a time
//    being written as Rfc3339(). This is what a filter on a time property does: the
//    request's text is searched in the time as the views show it, so
//    "creationTimestamp,2024-03-01" keeps what was created that day (UTC) and an empty
//    text keeps everything.
class ComparableValue {
 public:
  ComparableValue() = default;
  ComparableValue(StdComparableString s) : text_(std::move(s)) {}     // NOLINT: a kind of value
  ComparableValue(StdComparableTime t) : is_time_(true), time_(t) {}  // NOLINT

  int Compare(const ComparableValue& other) const {
    if (is_time_ != other.is_time_) return is_time_ ? 1 : -1;
    return is_time_ ? time_.Compare(other.time_) : text_.Compare(other.text_);
  }
  bool Contains(const ComparableValue& other) const;

  const StdComparableString* AsString() const { return is_time_ ? nullptr : &text_; }
  const StdComparableTime* AsTime() const { return is_time_ ? &time_ : nullptr; }

  friend bool operator==(const ComparableValue& a, const ComparableValue& b) {
    return a.is_time_ == b.is_time_ && (a.is_time_ ? a.time_ == b.time_ : a.text_ == b.text_);
  }

 private:
  bool is_time_ = false;
  StdComparableString text_;
  StdComparableTime time_;
};

}  // namespace dataselect

/*
 * Parses signed decimal text by taking off one sign, reading the digits as an unsigned 64-bit
 * magnitude and applying the sign last; also words the error for a text that failed.
 */
#include "util/number.h"

#include <charconv>
#include <limits>

namespace util {

ParsedInt ParseInt64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // from_chars would take a second sign; only a digit may follow the one sign.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
    return {0, IntError::kSyntax};
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // Tested before the leftover check, so digits that overflow win over a stray character behind
  // them.
  if (ec == std::errc::result_out_of_range) return {0, IntError::kRange};
  if (end != digits.data() + digits.size()) return {0, IntError::kSyntax};
  constexpr uint64_t kMaxPositive = std::numeric_limits<int64_t>::max();
  // The negative side reaches one further: 9223372036854775808 is out of range by itself but valid
  // after "-".
  if (magnitude > kMaxPositive + (negative ? 1 : 0)) return {0, IntError::kRange};
  // Negating in unsigned arithmetic keeps -9223372036854775808 defined.
  uint64_t bits = negative ? 0 - magnitude : magnitude;
  return {static_cast<int64_t>(bits), IntError::kNone};
}

std::string AtoiErrorText(std::string_view text, IntError error) {
  std::string out = "strconv.Atoi: parsing \"";
  out.append(text);
  out += error == IntError::kRange ? "\": value out of range" : "\": invalid syntax";
  return out;
}

}  // namespace util

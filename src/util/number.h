// Reading integers from outside text (query strings, path segments, form fields).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace util {

enum class IntError { kNone, kSyntax, kRange };

struct ParsedInt {
  int64_t value = 0;  // 0 unless error is kNone
  IntError error = IntError::kNone;
  bool ok() const { return error == IntError::kNone; }
};

// The whole text as a base-10 signed 64-bit integer, read as Go's strconv.Atoi reads it: an
// optional "+" or "-", then one or more ASCII digits and nothing else. A value outside
// int64 is kRange; so is a text whose digits overflow before a stray character, as in Go.
ParsedInt ParseInt64(std::string_view text);

// Go's error text for a failed strconv.Atoi of `text`:
// `strconv.Atoi: parsing "12x": invalid syntax` or `...: value out of range`.
std::string AtoiErrorText(std::string_view text, IntError error);

}  // namespace util

/*
 * Pins util::ParseInt64 and its error texts to what Go's strconv.Atoi gives. A table covers signs,
 * leading zeros, both ends of the 64-bit range and malformed text, and a second test checks the
 * two messages word for word.
 */
#include "util/number.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using util::IntError;

// Issue 9: the hand-written parsers overflowed on long digit strings.
TEST(ParseInt64Test, ReadsAsGoStrconvAtoi) {
  // The two ends differ by one in size: 9223372036854775808 is out of range, but with a minus sign
  // it is kMin and parses.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* in;
    int64_t value;
    IntError error;
  } cases[] = {
      {"0", 0, IntError::kNone},
      {"42", 42, IntError::kNone},
      {"+7", 7, IntError::kNone},
      {"-7", -7, IntError::kNone},
      {"-0", 0, IntError::kNone},
      {"007", 7, IntError::kNone},
      {"9223372036854775807", kMax, IntError::kNone},
      {"-9223372036854775808", kMin, IntError::kNone},
      {"9223372036854775808", 0, IntError::kRange},
      {"-9223372036854775809", 0, IntError::kRange},
      {"9999999999999999999", 0, IntError::kRange},
      {"18446744073709551616", 0, IntError::kRange},
      {"99999999999999999999999999", 0, IntError::kRange},
      {"99999999999999999999x", 0, IntError::kRange},  // overflow comes first, as in Go
      {"9223372036854775808x", 0, IntError::kSyntax},
      {"", 0, IntError::kSyntax},
      {"+", 0, IntError::kSyntax},
      {"-", 0, IntError::kSyntax},
      {"+-1", 0, IntError::kSyntax},
      {"--1", 0, IntError::kSyntax},
      {" 1", 0, IntError::kSyntax},
      {"1 ", 0, IntError::kSyntax},
      {"1x", 0, IntError::kSyntax},
      {"0x10", 0, IntError::kSyntax},
      {"1_000", 0, IntError::kSyntax},
      {"1.0", 0, IntError::kSyntax},
      {"\xef\xbc\x91", 0, IntError::kSyntax},  // a full-width digit one
  };
  // With trailing junk the digits decide the error: 99999999999999999999x exceeds even the
  // unsigned 64-bit maximum, 18446744073709551615, before the x is reached, so it is kRange, while
  // 9223372036854775808x still fits there and is kSyntax.
  for (const auto& c : cases) {
    util::ParsedInt got = util::ParseInt64(c.in);
    EXPECT_EQ(got.error, c.error) << '"' << c.in << '"';
    // Checked for failures too: a rejected input must leave 0, not a partial or clamped number.
    EXPECT_EQ(got.value, c.value) << '"' << c.in << '"';
  }
}

TEST(ParseInt64Test, ErrorTextsAreGos) {
  EXPECT_EQ(util::AtoiErrorText("12x", IntError::kSyntax),
            "strconv.Atoi: parsing \"12x\": invalid syntax");
  EXPECT_EQ(util::AtoiErrorText("99999999999999999999", IntError::kRange),
            "strconv.Atoi: parsing \"99999999999999999999\": value out of range");
}

}  // namespace

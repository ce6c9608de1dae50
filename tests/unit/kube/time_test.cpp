/*
 * Checks that Time::Parse turns RFC 3339 text into a UTC instant, that the writers give it back in
 * whole seconds or microseconds, and that a default Time is 0001-01-01T00:00:00Z, written as JSON
 * null.
 */
#include "kube/time.h"

#include <gtest/gtest.h>

namespace kube {
namespace {

TEST(KubeTimeTest, ParsesRfc3339AndWritesUtcSeconds) {
  // Offsets are taken off to reach UTC, so 12:00 at +02:00 and 05:30 at -04:30 both become 10:00Z.
  // Nine fraction digits are cut, not rounded, to 123456 micros.
  struct Case {
    const char* in;
    int64_t unix;
    int32_t micros;
    const char* out;
  } cases[] = {
      {"2024-03-01T10:00:00Z", 1709287200, 0, "2024-03-01T10:00:00Z"},
      {"2024-03-01T12:00:00+02:00", 1709287200, 0, "2024-03-01T10:00:00Z"},
      {"2024-03-01T05:30:00-04:30", 1709287200, 0, "2024-03-01T10:00:00Z"},
      {"2024-03-01T10:00:00.123456789Z", 1709287200, 123456, "2024-03-01T10:00:00Z"},
      {"2024-02-29T23:59:59Z", 1709251199, 0, "2024-02-29T23:59:59Z"},
      {"1970-01-01T00:00:00Z", 0, 0, "1970-01-01T00:00:00Z"},
      {"1969-12-31T23:59:59Z", -1, 0, "1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Time t = Time::Parse(c.in);
    EXPECT_EQ(t.Unix(), c.unix);
    EXPECT_EQ(t.Micros(), c.micros);
    EXPECT_EQ(t.Rfc3339(), c.out);
    EXPECT_FALSE(t.IsZero());
  }
  EXPECT_EQ(Time::Parse("2024-03-01T10:00:00.5Z").Rfc3339Micro(), "2024-03-01T10:00:00.500000Z");
}

TEST(KubeTimeTest, RejectsMalformedTimes) {
  for (const char* s : {"", "2024-03-01", "2024-03-01 10:00:00Z", "2024-02-30T10:00:00Z",
                        "2024-03-01T10:00:00", "2024-03-01T24:00:00Z", "2024-03-01T10:00:00.Z",
                        "2024-03-01T10:00:00+0200", "2024-03-01T10:00:00Zjunk"}) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(Time::TryParse(s).has_value());
    // Both entry points must refuse the same text, one by an empty optional, the other by
    // throwing.
    EXPECT_THROW(Time::Parse(s), std::invalid_argument);
  }
}

TEST(KubeTimeTest, ZeroIsGoZeroTimeAndWritesNull) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Json(), "null");
  EXPECT_EQ(zero.Rfc3339(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Time::Parse("0001-01-01T00:00:00Z").IsZero());
  EXPECT_LT(zero, Time::FromUnix(-1));
  // One second past the zero instant already compares greater.
  EXPECT_LT(zero, Time::FromUnix(Time::kZeroUnix + 1));
  EXPECT_EQ(Time::FromUnix(1709287200).Json(), "\"2024-03-01T10:00:00Z\"");
  // The fraction takes part in ordering.
  EXPECT_LT(Time::Parse("2024-03-01T10:00:00Z"), Time::Parse("2024-03-01T10:00:00.1Z"));
}

}  // namespace
}  // namespace kube

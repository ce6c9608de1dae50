/*
 * Checks the conversion between stored instants and their text, both ways. Instants count from the
 * Unix epoch in UTC, while the text is written in +08:00, so dates can differ by a day.
 */
#include "db/time.h"

#include <gtest/gtest.h>

namespace db {
namespace {

TEST(Time, Rfc3339UsesPlusEightAndDropsZeroFraction) {
  // CivilToUnix takes UTC fields: 16:00:05 on 31 January plus eight hours is 00:00:05 on 1
  // February.
  Time t = Time::FromUnix(CivilToUnix(2024, 1, 31, 16, 0, 5));  // 2024-02-01 00:00:05 +08:00
  EXPECT_EQ(t.Rfc3339(), "2024-02-01T00:00:05+08:00");
  EXPECT_EQ(t.DatetimeText(), "2024-02-01 00:00:05");
  t.nanos = 120000000;
  EXPECT_EQ(t.Rfc3339(), "2024-02-01T00:00:05.12+08:00");
  t.nanos = 1;
  EXPECT_EQ(t.Rfc3339(), "2024-02-01T00:00:05.000000001+08:00");
  EXPECT_EQ(Time{}.Rfc3339(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(Time{}.DatetimeText(), "");
}

TEST(Time, ParseRoundTripsAndReadsOffsets) {
  Time t;
  ASSERT_TRUE(Time::Parse("2024-02-01T00:00:05.12+08:00", &t));
  EXPECT_EQ(t.unix_seconds, CivilToUnix(2024, 1, 31, 16, 0, 5));
  EXPECT_EQ(t.nanos, 120000000);
  Time z;
  ASSERT_TRUE(Time::Parse("2024-01-31T16:00:05Z", &z));
  EXPECT_EQ(z.unix_seconds, t.unix_seconds);
  ASSERT_TRUE(Time::Parse("2024-02-01 00:00:05", &z));  // the stored form, in +08:00
  EXPECT_EQ(z.unix_seconds, t.unix_seconds);
  // The zero time parses successfully but leaves the value unset, even though z held a real time
  // before.
  ASSERT_TRUE(Time::Parse("0001-01-01T00:00:00Z", &z));
  EXPECT_FALSE(z.set);
}

TEST(Time, ParseRefusesMalformedText) {
  Time t;
  // Among these, the "T" form needs an offset, the offset needs its colon, and a trailing space is
  // refused.
  for (const char* bad : {"2024-13-01 00:00:00", "2024-02-30 00:00:00", "2024-02-01T00:00:05",
                          "0000-00-00 00:00:00", "2024-2-1 0:0:0", "2024-02-01 24:00:00",
                          "2024-02-01T00:00:05+0800", "2024-02-01 00:00:05 "}) {
    EXPECT_FALSE(Time::Parse(bad, &t)) << bad;
  }
}

}  // namespace
}  // namespace db

/*
 * Pins how Quantity parses, prints, rounds, compares and adds resource amounts, mostly through
 * tables of input and expected result. An amount keeps its notation, which is decimal suffixes,
 * binary suffixes or exponents. Unless the text is echoed as it came, String() prints a whole
 * number with the largest suffix that allows one. Integer readings round away from zero, and
 * parsing does the same with anything finer than a billionth.
 */
#include "kube/quantity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kube {
namespace {

using F = Quantity::Format;

// value and milli are the amount in units and in thousandths, rounded away from zero: 1.1Ki is
// 1126.4, so value is 1127 and milli is 1126400, while -0.5 gives -1 and -500.
struct ConversionCase {
  std::string input;
  std::string canonical;
  int64_t value;
  std::optional<int64_t> milli;  // nullopt: not checked
};

// The conversions verified against apimachinery v0.32.
TEST(QuantityTest, MatchesVerifiedConversionTable) {
  // Exponents move in steps of three, so 1e7 prints as 10e6, and 1.5e3 as 1500 because 1.5 isn't
  // whole. Binary suffixes step down for the same reason: 1.5Gi is 1536Mi.
  const ConversionCase cases[] = {
      {"0.5", "500m", 1, 500},
      {"1000m", "1", 1, 1000},
      {"1.5", "1500m", 2, 1500},
      {"0.1m", "100u", 1, 1},
      {"0.0000000001", "1n", 1, 1},
      {"1.5n", "2n", 1, 1},
      {"1.2345m", "1234500n", 1, 2},
      {"1500u", "1500u", 1, 2},
      {"1024m", "1024m", 2, 1024},
      {"-0.5", "-500m", -1, -500},
      {"1e3", "1e3", 1000, 1000000},
      {"2e-3", "2e-3", 1, 2},
      {"1024Mi", "1Gi", 1073741824, std::nullopt},
      {"1.5Gi", "1536Mi", 1610612736, std::nullopt},
      {"0.5Ki", "512", 512, 512000},
      {"1.1Ki", "1126400m", 1127, 1126400},
      {"1023Ki", "1023Ki", 1047552, std::nullopt},
      {"1000Ki", "1000Ki", 1024000, std::nullopt},
      {"1000", "1k", 1000, 1000000},
      {"1024", "1024", 1024, 1024000},
      {"1000000", "1M", 1000000, std::nullopt},
      {"1e7", "10e6", 10000000, std::nullopt},
      {"1.5e3", "1500", 1500, 1500000},
      {"1e-10", "1e-9", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Quantity q = Quantity::Parse(c.input);
    EXPECT_EQ(q.String(), c.canonical);
    EXPECT_EQ(q.Value(), c.value);
    // Tests presence, not the number, so an expected 0 would still be compared.
    if (c.milli) {
      EXPECT_EQ(q.MilliValue(), *c.milli);
    }
  }
}

TEST(QuantityTest, EchoesTextsThatAreAlreadyCanonical) {
  for (const char* s : {"+5", "01", "5.", "100m", "-5", "16374584Ki", "3800m", "110", "0"}) {
    EXPECT_EQ(Quantity::Parse(s).String(), s);
  }
  // Not canonical: rewritten.
  EXPECT_EQ(Quantity::Parse("0Ki").String(), "0");
  EXPECT_EQ(Quantity::Parse("-0").String(), "0");
  // 2000 isn't a multiple of 1024, so Mi stays; 4096 is 4 times 1024 and moves up to Gi.
  EXPECT_EQ(Quantity::Parse("2000Mi").String(), "2000Mi");
  EXPECT_EQ(Quantity::Parse("4096Mi").String(), "4Gi");
  EXPECT_EQ(Quantity::Parse("10.50").String(), "10500m");
}

TEST(QuantityTest, RejectsMalformedTextsWithKubernetesErrors) {
  const std::string format(kQuantityFormatError);
  const std::string suffix(kQuantitySuffixError);
  // The table points at the two strings above, so they must outlive it. 1K and 5ki are a number
  // with an unknown unit and give the suffix error, whereas a space, a letter b or a stray point
  // breaks the format.
  const std::pair<const char*, const std::string*> cases[] = {
      {"", &format},      {"1 Gi", &format}, {"KiB", &format},   {"1KiB", &format},
      {"1kb", &format},   {"abc", &format},  {"1.5.5", &format}, {"1Gi ", &format},
      {"1K", &suffix},    {"1e", &suffix},   {"1Mib", &format},  {"5ki", &suffix},
      {"1e3.5", &format}, {"1m3", &suffix},
  };
  for (const auto& [input, want] : cases) {
    SCOPED_TRACE(input);
    std::string error;
    EXPECT_FALSE(Quantity::TryParse(input, &error).has_value());
    EXPECT_EQ(error, *want);
    try {
      Quantity::Parse(input);
      ADD_FAILURE() << "no error";
    } catch (const QuantityError& e) {
      EXPECT_EQ(e.what(), *want);
    }
  }
}

TEST(QuantityTest, ComparesNumericallyAcrossFormats) {
  EXPECT_EQ(Quantity::Parse("1Gi"), Quantity::Parse("1024Mi"));
  EXPECT_EQ(Quantity::Parse("1Gi"), Quantity::Parse("1073741824"));
  EXPECT_EQ(Quantity::Parse("500m"), Quantity::Parse("0.5"));
  EXPECT_LT(Quantity::Parse("999m"), Quantity::Parse("1"));
  EXPECT_GT(Quantity::Parse("1k"), Quantity::Parse("1000m"));
  EXPECT_EQ(Quantity::Parse("1k").Cmp(Quantity::Parse("1Ki")), -1);
  EXPECT_EQ(Quantity::Parse("-1").Sign(), -1);
  EXPECT_TRUE(Quantity::Parse("0Mi").IsZero());
}

TEST(QuantityTest, AdditionKeepsTheLeftFormat) {
  struct Case {
    const char *a, *b, *sum;
  } cases[] = {
      {"1Gi", "512Mi", "1536Mi"}, {"100m", "1", "1100m"},
      {"1Gi", "1", "1073741825"}, {"0", "1Ki", "1Ki"},  // a zero takes the other's format
      {"500m", "1500m", "2"},     {"1e3", "1e3", "2e3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " + " + c.b);
    // Add changes q in place, so each row parses its left side anew. 1Gi plus 1 is 1073741825, not
    // a multiple of 1024, so the binary sum prints without a suffix.
    Quantity q = Quantity::Parse(c.a);
    q.Add(Quantity::Parse(c.b));
    EXPECT_EQ(q.String(), c.sum);
  }
  Quantity q = Quantity::Parse("1");
  q.Sub(Quantity::Parse("1500m"));
  EXPECT_EQ(q.String(), "-500m");
  EXPECT_EQ(q.Value(), -1);
}

TEST(QuantityTest, BuildsFromIntegers) {
  // A binary format is no promise of a binary suffix: 1000 lies below 1024 and prints as 1k, while
  // 2048 is 2Ki.
  EXPECT_EQ(Quantity::FromInt(1000, F::kBinarySI).String(), "1k");
  EXPECT_EQ(Quantity::FromInt(2048, F::kBinarySI).String(), "2Ki");
  EXPECT_EQ(Quantity::FromInt(1500, F::kBinarySI).String(), "1500");
  EXPECT_EQ(Quantity::FromMilli(1500, F::kDecimalSI).String(), "1500m");
  EXPECT_EQ(Quantity::FromMilli(2000, F::kDecimalSI).String(), "2");
  // The second argument is a power of ten: 15 with -1 is 1.5, printed as 1500m.
  EXPECT_EQ(Quantity::FromScaled(5, 3).String(), "5k");
  EXPECT_EQ(Quantity::FromScaled(15, -1).String(), "1500m");
  EXPECT_EQ(Quantity::FromInt(0, F::kBinarySI).String(), "0");
  EXPECT_EQ(Quantity::FromInt(-3, F::kDecimalSI).MilliValue(), -3000);
}

TEST(QuantityTest, ExtremeValues) {
  // Binary values are capped at 2^63-1.
  EXPECT_EQ(Quantity::Parse("8Ei").Value(), INT64_MAX);
  EXPECT_EQ(Quantity::Parse("1Ei").String(), "1Ei");
  EXPECT_EQ(Quantity::Parse("1Ei").Value(), int64_t{1} << 60);
  // Binary values below one become decimal.
  EXPECT_EQ(Quantity::Parse("0.0001Ki").String(), "102400u");
  EXPECT_EQ(Quantity::Parse("1E").String(), "1E");
  EXPECT_EQ(Quantity::Parse("1000E").String(), "1000E");
  // Larger than an int64_t can hold, yet kept to the last digit.
  EXPECT_EQ(Quantity::Parse("123456789012345678901").String(), "123456789012345678901");
  EXPECT_EQ(Quantity::Parse("-1e-20").String(), "-1e-9");
  EXPECT_EQ(Quantity::Parse("-0.0000000001").String(), "-1n");
  // The amount is 1024000000102.4 billionths, rounded up to the next whole one.
  EXPECT_EQ(Quantity::Parse("1.0000000001Ki").String(), "1024000000103n");
}

TEST(QuantityTest, ScaledValuesRoundAwayFromZero) {
  Quantity q = Quantity::Parse("1234567n");
  EXPECT_EQ(q.ScaledValue(-9), 1234567);
  // The argument is the power of ten to count in: 1234567n is 1234.567 millionths, so -6 gives
  // 1235, and -3 gives 2 from 1.234567.
  EXPECT_EQ(q.ScaledValue(-6), 1235);
  EXPECT_EQ(q.ScaledValue(-3), 2);
  EXPECT_EQ(Quantity::Parse("-1234567n").ScaledValue(-6), -1235);
  EXPECT_EQ(Quantity::Parse("2.5k").ScaledValue(3), 3);
}

}  // namespace
}  // namespace kube

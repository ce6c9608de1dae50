/*
 * Pins the string helpers on the input where they could easily differ: empty text, empty pieces
 * and bytes that are not valid UTF-8. The tests share no state.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace {

TEST(TextTest, ArrayToStringJoinsAndCounts) {
  EXPECT_EQ(util::ArrayToString({}), (std::pair<std::string, int>{"", 0}));
  EXPECT_EQ(util::ArrayToString({"a"}), (std::pair<std::string, int>{"a", 1}));
  // An empty element still gets its separator and is still counted, hence two commas and a count
  // of 3.
  EXPECT_EQ(util::ArrayToString({"1.1.1.1", "", "2 2"}),
            (std::pair<std::string, int>{"1.1.1.1,,2 2", 3}));
}

TEST(TextTest, StrInArraySortsTheCallersList) {
  std::vector<std::string> v = {"c", "a", "b"};
  EXPECT_TRUE(util::StrInArray("b", v));
  // The search reorders the caller's own vector, so a caller that needs its order must pass a
  // copy.
  EXPECT_EQ(v, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(util::StrInArray("B", v));
  std::vector<std::string> empty;
  EXPECT_FALSE(util::StrInArray("", empty));
}

TEST(TextTest, MapToStringJoinsEntries) {
  EXPECT_EQ(util::MapToString({}), "");
  EXPECT_EQ(util::MapToString({{"A", "x"}, {"B", "y"}}), "A: x; B: y");
}

TEST(TextTest, TrimLastCharRemovesOneUtf8Character) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"abc", "ab"},
      {"ab中", "ab"},
      {"😀", ""},
      {"ab\xe4\xb8", "ab\xe4\xb8"},  // cut in the middle of a character: unchanged
      {"a\x80", "a\x80"},            // stray continuation byte
      {"a\xff", "a\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::TrimLastChar(c.in), c.out) << c.in;
}

TEST(TextTest, SplitKeepsEmptyPieces) {
  EXPECT_EQ(util::Split("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(util::Split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  // Characters are counted, not bytes: this text is 8 bytes long. On the next line the invalid
  // byte counts as one.
  EXPECT_EQ(util::RuneCount("中文ab"), 4u);
  EXPECT_EQ(util::RuneCount("a\xff"), 2u);
}

}  // namespace

/*
 * Checks the validator from rule string to user-facing message. A test hands ValidateStruct a
 * struct name and a list of fields, each with its name, text, optional number and comma-separated
 * rules. The ValidationErrors that come back are read in three ways: errors() for the failing tag,
 * Error() for the English text and Translate() for Chinese messages keyed by field name. Tests
 * that need just one text field go through One, which fixes the names "S" and "F" that the
 * expected messages contain.
 */
#include "util/validator.h"

#include <gtest/gtest.h>

namespace util {
namespace {

// With nullopt as the number the rules judge the text, so min, max and len measure its length
// here.
ValidationErrors One(const std::string& rules, const std::string& value) {
  return ValidateStruct("S", {{"F", value, std::nullopt, rules}});
}

struct RuleCase {
  std::string rules;
  std::string value;
  std::string failing_tag;  // "" when the value passes
};

class RuleTest : public ::testing::TestWithParam<RuleCase> {};

// A field stops at its first failing rule, so exactly one error is expected however many rules
// follow it.
TEST_P(RuleTest, ReportsFirstFailingRuleOnly) {
  const RuleCase& c = GetParam();
  ValidationErrors errs = One(c.rules, c.value);
  if (c.failing_tag.empty()) {
    EXPECT_TRUE(errs.empty()) << c.rules << " / " << c.value << ": " << errs.Error();
  } else {
    // ASSERT rather than EXPECT, because the next line indexes the first error and must not run on
    // an empty list.
    ASSERT_EQ(errs.errors().size(), 1u) << c.rules << " / " << c.value;
    EXPECT_EQ(errs.errors()[0].tag, c.failing_tag) << c.rules << " / " << c.value;
  }
}

// Pairs of cases mark where each rule's limit lies. "中文" is 6 bytes but 2 characters, so it fails
// min=3. An empty value fails alphanum and numeric, while omitempty lets it past oneof. For ipv4 a
// leading zero is refused, yet an IPv4-mapped IPv6 address passes.
INSTANTIATE_TEST_SUITE_P(
    Rules, RuleTest,
    ::testing::Values(
        RuleCase{"required", "", "required"}, RuleCase{"required", "x", ""},
        RuleCase{"required,min=3", "ab", "min"}, RuleCase{"min=3", "abc", ""},
        // lengths count characters, not bytes
        RuleCase{"min=3", "中文", "min"}, RuleCase{"max=3", "中文字", ""},
        RuleCase{"max=3", "abcd", "max"}, RuleCase{"len=11", "1381234567", "len"},
        RuleCase{"len=11", "13812345678", ""}, RuleCase{"alphanum", "abc123", ""},
        RuleCase{"alphanum", "abc-123", "alphanum"}, RuleCase{"alphanum", "äbc", "alphanum"},
        RuleCase{"alphanum", "", "alphanum"}, RuleCase{"numeric", "-1.5", ""},
        RuleCase{"numeric", "+7", ""}, RuleCase{"numeric", "1.", "numeric"},
        RuleCase{"numeric", "1e5", "numeric"}, RuleCase{"numeric", "", "numeric"},
        RuleCase{"oneof=0 1", "1", ""}, RuleCase{"oneof=0 1", "2", "oneof"},
        RuleCase{"omitempty,oneof=0 1", "", ""}, RuleCase{"omitempty,len=11", "123", "len"},
        RuleCase{"ipv4", "10.0.0.1", ""}, RuleCase{"ipv4", "255.255.255.255", ""},
        RuleCase{"ipv4", "256.0.0.1", "ipv4"}, RuleCase{"ipv4", "01.2.3.4", "ipv4"},
        RuleCase{"ipv4", "fe80::1", "ipv4"}, RuleCase{"ipv4", "::ffff:10.0.0.1", ""},
        RuleCase{"ipv4", "1.2.3", "ipv4"}, RuleCase{"email", "a.b@example.com", ""},
        RuleCase{"email", "user+tag@mail.example.org", ""}, RuleCase{"email", "a@b", "email"},
        RuleCase{"email", "@example.com", "email"}, RuleCase{"email", "a..b@example.com", "email"},
        RuleCase{"email", "a@b@c.com", "email"}, RuleCase{"email", "a@example.c0", "email"},
        RuleCase{"email", "a b@example.com", "email"}));

// The two values differ in the last character alone. The error belongs to the field that carries
// eqfield, and its message names the other field as well.
TEST(ValidateStruct, EqfieldComparesWithTheNamedField) {
  auto errs = ValidateStruct(
      "UserInfo", {{"Password", "abcdefgh", std::nullopt, "required"},
                   {"PasswordRepeat", "abcdefgX", std::nullopt, "required,eqfield=Password"}});
  ASSERT_EQ(errs.errors().size(), 1u);
  EXPECT_EQ(errs.Translate().at("PasswordRepeat"), "PasswordRepeat必须等于Password");
}

// When a number is given, it is compared itself and the empty text is ignored: 4 exceeds max=3.
// The message then speaks of a value, not of a length in characters.
TEST(ValidateStruct, NumbersCompareValuesAndOmitemptySkipsZero) {
  EXPECT_TRUE(ValidateStruct("B", {{"BMCOperate", "", 0, "omitempty,min=0,max=3"}}).empty());
  auto errs = ValidateStruct("B", {{"BMCOperate", "", 4, "omitempty,min=0,max=3"}});
  ASSERT_EQ(errs.errors().size(), 1u);
  EXPECT_EQ(errs.errors()[0].tag, "max");
  EXPECT_EQ(errs.Translate().at("BMCOperate"), "BMCOperate必须小于或等于3");
}

// Password passes and adds no line. User breaks required and is not reported again for min=1.
// Lines are separated by a newline, with none after the last.
TEST(ValidationErrors, EnglishTextHasOneLinePerFailingField) {
  auto errs = ValidateStruct("NodeInfo", {{"User", "", std::nullopt, "required,min=1,max=12"},
                                          {"Password", "ok", std::nullopt, "required"},
                                          {"Ip", "x!", std::nullopt, "alphanum"}});
  EXPECT_EQ(errs.Error(),
            "Key: 'NodeInfo.User' Error:Field validation for 'User' failed on the 'required' tag\n"
            "Key: 'NodeInfo.Ip' Error:Field validation for 'Ip' failed on the 'alphanum' tag");
}

TEST(ValidationErrors, ChineseMessagesFollowTheTable) {
  struct Case {
    std::string rules, value, message;
  } cases[] = {
      {"required", "", "F为必填字段"},
      {"min=8", "abc", "F长度必须至少为8个字符"},
      {"max=16", "12345678901234567", "F长度不能超过16个字符"},
      {"len=11", "1", "F长度必须是11个字符"},
      {"alphanum", "a-b", "F只能包含字母和数字"},
      {"oneof=0 1", "2", "F必须是[0 1]中的一个"},
      {"numeric", "x", "F必须是一个有效的数值"},
      {"email", "x", "F必须是一个有效的邮箱"},
      {"ipv4", "x", "F必须是一个有效的IPv4地址"},
  };
  // The rule's parameter is carried into the message: 17 characters against max=16 give a text
  // that names 16.
  for (const Case& c : cases) {
    EXPECT_EQ(One(c.rules, c.value).Translate().at("F"), c.message) << c.rules;
  }
}

// A misspelt rule name and a min without its parameter both throw, so a mistake in a rule string
// cannot pass for bad user input.
TEST(ValidateStruct, UnknownRuleIsAProgrammingError) {
  EXPECT_THROW(One("requird", "x"), std::invalid_argument);
  EXPECT_THROW(One("min", "x"), std::invalid_argument);
}

}  // namespace
}  // namespace util

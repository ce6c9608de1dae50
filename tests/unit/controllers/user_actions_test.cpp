// The plain functions behind the user and audit-log handlers.
#include <gtest/gtest.h>

#include "controllers/log_controller.h"
#include "controllers/user_controller.h"

namespace controllers {
namespace {

// Accepts an optional sign and the full int64 range: 9223372036854775807 parses, while one more is
// reported as out of range rather than as bad syntax.
TEST(ParseDecimalId, ReadsLikeStrconvAtoi) {
  EXPECT_EQ(ParseDecimalId("42"), 42);
  EXPECT_EQ(ParseDecimalId("+7"), 7);
  EXPECT_EQ(ParseDecimalId("-3"), -3);
  EXPECT_EQ(ParseDecimalId("9223372036854775807"), INT64_MAX);
  struct Case {
    std::string text, message;
  } cases[] = {
      {"", "strconv.Atoi: parsing \"\": invalid syntax"},
      {"1a", "strconv.Atoi: parsing \"1a\": invalid syntax"},
      {"-", "strconv.Atoi: parsing \"-\": invalid syntax"},
      {"9223372036854775808", "strconv.Atoi: parsing \"9223372036854775808\": value out of range"},
  };
  for (const Case& c : cases) {
    try {
      ParseDecimalId(c.text);
      // Reached when the call above did not throw. It records the failure without ending the loop,
      // so the remaining texts are still checked.
      ADD_FAILURE() << c.text;
    } catch (const UserActionError& e) {
      EXPECT_EQ(e.code, 400);
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// The whole text must be a positive number that fits: "1.5" gives the fallback 10 rather than 1,
// and twenty nines overflow int64 and give 10 as well.
TEST(PositiveIntOr, FallsBackForMissingBadOrNonPositive) {
  struct Case {
    std::string text;
    int64_t want;
  } cases[] = {{"", 10}, {"abc", 10}, {"0", 10},   {"-5", 10},
               {"3", 3}, {"+4", 4},   {"1.5", 10}, {"99999999999999999999", 10}};
  for (const Case& c : cases) EXPECT_EQ(PositiveIntOr(c.text, 10), c.want) << c.text;
}

// An empty request yields one message per missing required field, joined with "; ". Sex and mobile
// are absent too but draw no message.
TEST(ValidateUserInfo, EmptyRequestNamesTheFourRequiredFields) {
  EXPECT_EQ(JoinedMessages(ValidateUserInfo({})),
            "Email: Email为必填字段; Password: Password为必填字段; PasswordRepeat: "
            "PasswordRepeat为必填字段; Username: Username为必填字段");
  EXPECT_TRUE(ValidateUserInfo({{"username", "abc"},
                                {"password", "abcd1234"},
                                {"passwordRepeat", "abcd1234"},
                                {"email", "a@b.io"},
                                {"sex", "0"},
                                {"mobile", "13800000000"}})
                  .empty());
}

// Pins both sides of the limit: a password of 20 characters gives no message, one of 21 gives the
// length message.
TEST(ValidateLoginUser, AcceptsUpToTwentyCharacters) {
  EXPECT_TRUE(ValidateLoginUser({{"username", "abc"}, {"password", std::string(20, 'a')}}).empty());
  EXPECT_EQ(
      JoinedMessages(ValidateLoginUser({{"username", "abc"}, {"password", std::string(21, 'a')}})),
      "Password: Password长度不能超过20个字符");
}

}  // namespace
}  // namespace controllers

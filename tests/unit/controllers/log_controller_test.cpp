// The page arguments of the audit-log handler.
#include "controllers/log_controller.h"

#include <gtest/gtest.h>

namespace controllers {
namespace {

TEST(PositiveIntOr, FallsBackForMissingBadOrNonPositive) {
  struct Case {
    std::string text;
    int64_t want;
  } cases[] = {{"", 10}, {"abc", 10}, {"0", 10},   {"-5", 10},
               {"3", 3}, {"+4", 4},   {"1.5", 10}, {"99999999999999999999", 10}};
  for (const Case& c : cases) EXPECT_EQ(PositiveIntOr(c.text, 10), c.want) << c.text;
}

}  // namespace
}  // namespace controllers

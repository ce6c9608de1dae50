/*
 * Checks the wrapper that lets a page load go on when the cluster refuses one of its calls:
 * refusals are added to a list and anything else is thrown on to the caller. Its return value
 * tells whether the call succeeded, so a collected refusal gives false without an exception.
 */
#include "resource/common/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Messages(const resource::NonCriticalErrors& errors) {
  std::vector<std::string> out;
  for (const kube::StatusError& e : errors) out.push_back(e.message());
  return out;
}

// Codes 401 and 403 are refusals and are collected; 404 and 500 are thrown and leave the list
// unchanged. Duplicates are judged by message, so a second "earlier" is not added, though the call
// still counts as failed.
TEST(CollectNonCritical, KeepsRefusalsInOrderOnceEachAndThrowsTheRest) {
  struct Case {
    std::string name;
    int code;  // 0: the call returns
    std::string message;
    bool succeeded;
    bool thrown;
    std::vector<std::string> errors;  // after the call, starting from one earlier refusal
  };
  const std::vector<Case> cases = {
      {"returns", 0, "", true, false, {"earlier"}},
      {"forbidden", 403, "pods is forbidden", false, false, {"earlier", "pods is forbidden"}},
      {"unauthorized", 401, "no token", false, false, {"earlier", "no token"}},
      {"same text again", 403, "earlier", false, false, {"earlier"}},
      {"not found", 404, "gone", false, true, {"earlier"}},
      {"server error", 500, "broken", false, true, {"earlier"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resource::NonCriticalErrors errors = {kube::StatusError(403, "Forbidden", "earlier")};
    // Stays false when an exception escapes, because the assignment below is then never reached.
    bool succeeded = false;
    bool thrown = false;
    try {
      succeeded = resource::CollectNonCritical(errors, [&] {
        if (c.code != 0) throw kube::StatusError(c.code, "Reason", c.message);
      });
    } catch (const kube::StatusError& e) {
      thrown = true;
      EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_EQ(succeeded, c.succeeded);
    EXPECT_EQ(thrown, c.thrown);
    EXPECT_EQ(Messages(errors), c.errors);
  }
}

// An exception of another type passes through with its type intact and adds nothing to the list.
TEST(CollectNonCritical, ThrowsAnErrorThatIsNoStatus) {
  resource::NonCriticalErrors errors;
  EXPECT_THROW(
      resource::CollectNonCritical(errors, [] { throw std::runtime_error("no connection"); }),
      std::runtime_error);
  EXPECT_TRUE(errors.empty());
}

}  // namespace

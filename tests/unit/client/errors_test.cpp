/*
 * Checks how errors from the Kubernetes API are translated into message keys, sorted into
 * non-critical and critical ones, and written as status JSON. Errors travel as exception_ptr, so
 * the helpers wrap a StatusError for the input and unwrap it again to inspect the result.
 */
#include "client/errors.h"

#include <gtest/gtest.h>

#include "json/writer.h"

namespace client {
namespace {

// Rethrows the pointer to get at the typed error and returns a copy of it. The pointer must not be
// null, because std::rethrow_exception requires a real exception.
kube::StatusError StatusOf(const std::exception_ptr& p) {
  try {
    std::rethrow_exception(p);
  } catch (const kube::StatusError& e) {
    return e;
  } catch (...) {
  }
  // Reached for any other exception type; the test is marked as failed but goes on with a default
  // StatusError.
  ADD_FAILURE() << "not a StatusError";
  return {};
}

std::exception_ptr Err(int code, std::string_view reason, std::string_view msg) {
  return std::make_exception_ptr(kube::StatusError(code, reason, msg));
}

TEST(LocalizeErrorTest, KnownPartsBecomeMessageKeys) {
  struct Case {
    std::exception_ptr in;
    int code;
    std::string reason, message;
  };
  // Matching works on part of the text: the first and last cases share little more than "does not
  // match the namespace" and get the same key, and the trailing "(get pods)" does no harm.
  std::vector<Case> cases = {
      {Err(400, "BadRequest",
           "the namespace of the provided object does not match the namespace sent on the request"),
       400, "BadRequest", "MSG_DEPLOY_NAMESPACE_MISMATCH_ERROR"},
      {std::make_exception_ptr(
           kube::StatusError::Transport("an empty namespace may not be set during creation")),
       400, "BadRequest", "MSG_DEPLOY_EMPTY_NAMESPACE_ERROR"},
      {Err(401, "Unauthorized",
           "the server has asked for the client to provide credentials (get pods)"),
       401, "Unauthorized", "MSG_LOGIN_UNAUTHORIZED_ERROR"},
      // Not a status error: still localised, as a bad request.
      {std::make_exception_ptr(std::runtime_error("x does not match the namespace y")), 400,
       "BadRequest", "MSG_DEPLOY_NAMESPACE_MISMATCH_ERROR"},
  };
  for (const Case& c : cases) {
    kube::StatusError e = StatusOf(LocalizeError(c.in));
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.reason(), c.reason);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.status().status, "Failure");
  }
  std::exception_ptr other = Err(500, "InternalError", "boom");
  // Comparing the pointers shows that an unknown error is handed back as the same exception
  // object, not as a rebuilt one.
  EXPECT_EQ(LocalizeError(other), other);
  EXPECT_EQ(LocalizeError(nullptr), nullptr);
}

TEST(AppendErrorTest, ForbiddenAndUnauthorizedAreCollectedOnceAndOthersAreCritical) {
  // The list goes in as an argument and comes back in the result, so std::tie has to store it
  // again after each call.
  std::vector<kube::StatusError> list;
  std::exception_ptr critical;
  std::tie(list, critical) = AppendError(nullptr, list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(critical, nullptr);

  std::exception_ptr forbidden =
      Err(403, "Forbidden", "events is forbidden: User \"u\" cannot list");
  ::testing::internal::CaptureStderr();
  std::tie(list, critical) = AppendError(forbidden, list);
  // The same error is added a second time on purpose; the list of two further down shows that it
  // was kept once.
  std::tie(list, critical) = AppendError(forbidden, list);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Non-critical error occurred during resource retrieval: events is forbidden"),
            std::string::npos);
  EXPECT_EQ(critical, nullptr);
  std::tie(list, critical) = AppendError(
      Err(401, "Unauthorized", "the server has asked for the client to provide credentials"), list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].code(), 403);
  // Errors are localised on their way into the list.
  EXPECT_EQ(list[1].message(), "MSG_LOGIN_UNAUTHORIZED_ERROR");

  std::tie(list, critical) =
      AppendError(Err(500, "InternalError", "Internal error occurred: db"), list);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(StatusOf(critical).message(), "Internal error occurred: db");
  std::tie(list, critical) =
      AppendError(std::make_exception_ptr(std::runtime_error("dial tcp: refused")), list);
  // A plain runtime_error is critical too. It is read with ErrorText because StatusOf accepts only
  // a StatusError.
  EXPECT_EQ(ErrorText(critical), "dial tcp: refused");
  // The call takes no list, so the codes come from state kept elsewhere, which must hold nothing
  // but this test's codes here.
  EXPECT_EQ(NonCriticalErrors(), (std::vector<int>{403, 401}));
}

// The text appears twice, prefixed in the message and bare in the cause. The exact string also
// pins the order of the fields.
TEST(NewInternalTest, CarriesTheTextAsMessageAndCause) {
  json::Writer w;
  NewInternal("db down").WriteStatusJson(w);
  EXPECT_EQ(
      w.str(),
      R"({"metadata":{},"status":"Failure","message":"Internal error occurred: db down","reason":"InternalError","details":{"causes":[{"message":"db down"}]},"code":500})");
}

}  // namespace
}  // namespace client

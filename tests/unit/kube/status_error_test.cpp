/*
 * Checks how an HTTP answer or a transport failure becomes a StatusError. A body that holds a
 * Status is kept with its fields; another body gets a reason and message derived from the status
 * code, the request verb and the body text. The error can be written back as JSON, bare or wrapped
 * in ErrStatus.
 */
#include "kube/status_error.h"

#include <gtest/gtest.h>

#include "json/writer.h"

namespace kube {
namespace {

TEST(StatusErrorTest, StatusBodyIsKeptWholeAndRewrittenInServerOrder) {
  const std::string body =
      R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"ConfigMap \"Bad_Name\" is invalid: x","reason":"Invalid","details":{"name":"Bad_Name","kind":"ConfigMap","causes":[{"reason":"FieldValueInvalid","message":"Invalid value","field":"metadata.name"}]},"code":422})";
  StatusError e = StatusError::FromResponse(422, body, "POST");
  EXPECT_EQ(e.code(), 422);
  EXPECT_EQ(e.reason(), "Invalid");
  EXPECT_STREQ(e.what(), "ConfigMap \"Bad_Name\" is invalid: x");
  ASSERT_EQ(e.status().details.causes.size(), 1u);
  EXPECT_EQ(e.status().details.causes[0].field, "metadata.name");
  json::Writer w;
  e.WriteStatusJson(w);
  // Byte equality pins the order of the fields as well, such as reason before message within a
  // cause, and code last.
  EXPECT_EQ(w.str(), body);
  json::Writer wrapped;
  // An error built from code, reason and text has no kind or apiVersion in its output.
  StatusError(403, kReasonForbidden, "no").WriteJson(wrapped);
  EXPECT_EQ(
      wrapped.str(),
      R"({"ErrStatus":{"metadata":{},"status":"Failure","message":"no","reason":"Forbidden","code":403}})");
}

TEST(StatusErrorTest, AnswersWithoutStatusGetTheGenericTexts) {
  // For 409 the verb decides: POST gives AlreadyExists, PUT gives Conflict. The 403 body becomes
  // the message itself, the 502 body is quoted inside the generic one, and the 404 body is
  // ignored.
  struct Case {
    int code;
    std::string verb, body, reason, message;
  };
  std::vector<Case> cases = {
      {404, "GET", "404 page not found", "NotFound",
       "the server could not find the requested resource"},
      {409, "POST", "", "AlreadyExists", "the server reported a conflict"},
      {409, "PUT", "", "Conflict", "the server reported a conflict"},
      {403, "GET", "forbidden: nope", "Forbidden", "forbidden: nope"},
      {503, "GET", "", "ServiceUnavailable",
       "the server is currently unable to handle the request"},
      {502, "GET", "bad gateway", "InternalError",
       "an error on the server (\"bad gateway\") has prevented the request from succeeding"},
      {418, "GET", "", "Unknown",
       "the server responded with the status code 418 but did not return more information"},
      // A Status without a code takes the answer's.
      {500, "GET", R"({"kind":"Status","status":"Failure","message":"m","reason":"InternalError"})",
       "InternalError", "m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    StatusError e = StatusError::FromResponse(c.code, c.body, c.verb);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.reason(), c.reason);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.status().status, "Failure");
  }
}

TEST(StatusErrorTest, TransportFailureHasNoCode) {
  StatusError e = StatusError::Transport("Get \"https://x/api\": EOF");
  // No HTTP answer came, so the code is 0 and the reason empty.
  EXPECT_EQ(e.code(), 0);
  EXPECT_EQ(e.reason(), "");
  EXPECT_STREQ(e.what(), "Get \"https://x/api\": EOF");
}

}  // namespace
}  // namespace kube

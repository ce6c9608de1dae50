/*
 * Pins the exact JSON text of the Status answers built by status.h. One test runs a table in which
 * each row holds a built text and the literal it must equal, so a change in member order, escaping
 * or an omitted field shows up as a failure. Most rows pass an error through StatusJson, while the
 * deletion and exec rows call builders that give the text directly. The second test covers what
 * the table cannot see: the HTTP code and content type that StatusResponse puts around the same
 * kind of body.
 */
#include "status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ksim {
namespace {

// Each Status as clients have always received it from kubesim, byte for byte.
struct Case {
  // Printed when the row fails. All rows share one EXPECT_EQ, so this label is what tells them
  // apart.
  const char* name;
  // Owns its text, because the builders' results are temporaries that are gone once the table is
  // set up.
  std::string got;
  // A raw string literal, so a backslash in it is a byte of the JSON. Comparing it with a
  // std::string compares the characters, not the pointers.
  const char* want;
};

// The rows differ mostly in what is left out. A core resource has no group in its details and is
// called "pods", while a grouped one is called "deployments.apps". Exec answers carry no kind or
// apiVersion. An internal error keeps an empty cause reason over HTTP but drops the member for
// exec.
TEST(StatusTest, EveryBuilderWritesTheServersBytes) {
  // Two quoting styles are pinned for a name like a"b. Not found puts it between quotes unchanged,
  // so the message reads pods "a"b" not found. Forbidden escapes it first, giving "a\"b", and JSON
  // escaping then doubles that, hence the three backslashes in the literal. Invalid does the
  // latter unless NameQuote::kPlain is given. The name in the details is the bare name in each
  // case.
  const std::
      vector<Case>
          cases =
              {
                  {"not found, with group",
                   StatusJson(NotFoundError({"apps", "deployments"}, "web")),
                   R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"deployments.apps \"web\" not found","reason":"NotFound","details":{"name":"web","group":"apps","kind":"deployments"},"code":404})"},
                  {"not found quotes the name plainly",
                   StatusJson(NotFoundError({"", "pods"}, "a\"b")),
                   R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"pods \"a\"b\" not found","reason":"NotFound","details":{"name":"a\"b","kind":"pods"},"code":404})"},
                  {"generic not found keeps empty details", StatusJson(GenericNotFound()),
                   R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"the server could not find the requested resource","reason":"NotFound","details":{},"code":404})"},
                  {"already exists", StatusJson(AlreadyExists({"", "configmaps"}, "x")),
                   R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"configmaps \"x\" already exists","reason":"AlreadyExists","details":{"name":"x","kind":"configmaps"},"code":409})"},
                  {"conflict", StatusJson(Conflict({"apps", "deployments"}, "web", "why")),
                   R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"Operation cannot be fulfilled on deployments.apps \"web\": why","reason":"Conflict","details":{"name":"web","group":"apps","kind":"deployments"},"code":409})"},
                  {"forbidden without a name", StatusJson(Forbidden({"", "configmaps"}, "", "no")),
                   R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"configmaps is forbidden: no","reason":"Forbidden","details":{"kind":"configmaps"},"code":403})"},
                  {"forbidden quotes the name as Go does",
                   StatusJson(Forbidden({"", "configmaps"}, "a\"b", "no")),
                   R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"configmaps \"a\\\"b\" is forbidden: no","reason":"Forbidden","details":{"name":"a\"b","kind":"configmaps"},"code":403})"},
                  {"invalid, several errors in brackets",
                   StatusJson(Invalid({"rbac.authorization.k8s.io", "Role"}, "a/b",
                                      {{"metadata.name", "FieldValueInvalid", "one"},
                                       {"metadata.name", "FieldValueInvalid", "two"}})),
                   R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"Role.rbac.authorization.k8s.io \"a/b\" is invalid: [metadata.name: one, metadata.name: two]","reason":"Invalid","details":{"name":"a/b","group":"rbac.authorization.k8s.io","kind":"Role","causes":[{"reason":"FieldValueInvalid","message":"one","field":"metadata.name"},{"reason":"FieldValueInvalid","message":"two","field":"metadata.name"}]},"code":422})"},
                  {"invalid, plain quoting",
                   StatusJson(Invalid({"", "ConfigMap"}, "a\"b", {{"f", "FieldValueRequired", "d"}},
                                      NameQuote::kPlain)),
                   R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"ConfigMap \"a\"b\" is invalid: f: d","reason":"Invalid","details":{"name":"a\"b","kind":"ConfigMap","causes":[{"reason":"FieldValueRequired","message":"d","field":"f"}]},"code":422})"},
                  {"internal error keeps an empty cause reason", StatusJson(InternalError("boom")), R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"Internal error occurred: boom","reason":"InternalError","details":{"causes":[{"reason":"","message":"boom"}]},"code":500})"},
                  {"unauthorized", StatusJson(Unauthorized()),
                   R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"Unauthorized","reason":"Unauthorized","code":401})"},
                  {"any failure", StatusJson(Failure(429, "TooManyRequests", "slow")),
                   R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"slow","reason":"TooManyRequests","code":429})"},
                  {"method not allowed",
                   StatusJson(MethodNotAllowed("deletecollection", "configmaps")),
                   R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"deletecollection is not supported on resources of kind \"configmaps\"","reason":"MethodNotAllowed","code":405})"},
                  {"unsupported media type", StatusJson(UnsupportedMediaType("a, b")),
                   R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"the body of the request was in an unknown format - accepted media types include: a, b","reason":"UnsupportedMediaType","code":415})"},
                  {"deleted, with group", DeletedStatusJson({"apps", "deployments"}, "web", "u-1"),
                   R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Success","details":{"name":"web","group":"apps","kind":"deployments","uid":"u-1"}})"},
                  {"deleted, core", DeletedStatusJson({"", "configmaps"}, "c", "u-2"),
                   R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Success","details":{"name":"c","kind":"configmaps","uid":"u-2"}})"},
                  {"exec success", ExecSuccessJson(), R"({"metadata":{},"status":"Success"})"},
                  {"exec exit code, without a code", ExecExitJson(3),
                   R"({"metadata":{},"status":"Failure","message":"command terminated with non-zero exit code: command terminated with exit code 3","reason":"NonZeroExitCode","details":{"causes":[{"reason":"ExitCode","message":"3"}]}})"},
                  {"exec internal error, cause without reason", ExecInternalErrorJson("no \"zsh\""),
                   R"({"metadata":{},"status":"Failure","message":"Internal error occurred: no \"zsh\"","reason":"InternalError","details":{"causes":[{"message":"no \"zsh\""}]},"code":500})"},
              };
  // EXPECT_EQ goes on after a mismatch, so one run lists every row that differs.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// The code is written twice, as the HTTP status and inside the body, and clients may read either,
// so both are checked against 410.
TEST(StatusTest, ResponseCarriesTheCode) {
  Response r = StatusResponse(Expired("too old"));
  EXPECT_EQ(r.status, 410);
  EXPECT_EQ(r.content_type, "application/json");
  // An error that names no object has no details member at all, unlike the generic not found in
  // the table, which keeps an empty one.
  EXPECT_EQ(
      r.body,
      R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"too old","reason":"Expired","code":410})");
}

}  // namespace
}  // namespace ksim

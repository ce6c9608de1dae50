/*
 * Checks the CORS headers for both kinds of request. ApplyCors returns true when it has answered a
 * preflight itself and false when the request should go on to its handler; either way it writes
 * its headers into the response. Req builds the request and H reads one header back.
 */
#include "web/cors.h"

#include <gtest/gtest.h>

namespace {

web::Request Req(std::string method, std::vector<std::pair<std::string, std::string>> headers) {
  web::Request r;
  r.method = std::move(method);
  r.path = "/v1/node";
  r.headers = std::move(headers);
  return r;
}

// Names are compared exactly, case included. The marker tells a header that was not sent from one
// sent empty.
std::string H(const web::Response& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "<absent>";
}

// OPTIONS is in the list because, without any Access-Control-Request header, it is not a preflight
// and is treated like GET.
TEST(CorsTest, EveryOtherRequestGetsTheFullAllowLists) {
  for (const char* m : {"GET", "POST", "OPTIONS"}) {
    web::Response resp;
    EXPECT_FALSE(web::ApplyCors(Req(m, {}), resp)) << m;
    EXPECT_EQ(H(resp, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(H(resp, "Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(H(resp, "Access-Control-Allow-Methods"), "GET,POST,PUT,DELETE,OPTIONS");
    EXPECT_EQ(H(resp, "Access-Control-Allow-Headers"),
              "Origin,Authorization,Access-Control-Allow-Origin,Access-Control-Allow-Headers,"
              "Content-Type");
    EXPECT_EQ(
        H(resp, "Access-Control-Expose-Headers"),
        "Content-Length,Access-Control-Allow-Origin,Access-Control-Allow-Headers,Content-Type");
  }
}

// A refused preflight still gets status 200; the refusal shows only in the missing allow header.
// Requested header names are trimmed, matched without regard to case and returned as the client
// spelt them, so X-Custom drops out and AUTHORIZATION stays in capitals.
TEST(CorsTest, PreflightAnswersOnlyWhatIsAllowed) {
  struct Case {
    std::string method, headers, want_methods, want_headers;
  } cases[] = {
      {"PUT", "", "GET,POST,PUT,DELETE,OPTIONS", "<absent>"},
      {"PATCH", "", "<absent>", "<absent>"},
      {"put", "", "<absent>", "<absent>"},  // methods compare exactly
      {"POST", "content-type, X-Custom ,AUTHORIZATION", "GET,POST,PUT,DELETE,OPTIONS",
       "content-type,AUTHORIZATION"},
      {"", "X-Only", "<absent>", "<absent>"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> h;
    // An empty string in the table means the header is not sent. The last case thus shows that
    // Access-Control-Request-Headers alone makes a preflight.
    if (!c.method.empty()) h.emplace_back("Access-Control-Request-Method", c.method);
    if (!c.headers.empty()) h.emplace_back("Access-Control-Request-Headers", c.headers);
    web::Response resp;
    ASSERT_TRUE(web::ApplyCors(Req("OPTIONS", h), resp)) << c.method;
    EXPECT_EQ(resp.status, 200);
    EXPECT_TRUE(resp.body.empty());
    EXPECT_EQ(H(resp, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(H(resp, "Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(H(resp, "Access-Control-Allow-Methods"), c.want_methods) << c.method;
    EXPECT_EQ(H(resp, "Access-Control-Allow-Headers"), c.want_headers) << c.headers;
    EXPECT_EQ(
        H(resp, "Access-Control-Expose-Headers"),
        "Content-Length,Access-Control-Allow-Origin,Access-Control-Allow-Headers,Content-Type");
  }
}

}  // namespace

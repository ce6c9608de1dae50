/*
 * Decodes node login bodies into a caller's struct and compares both the error text and the fields
 * left behind. Both matter because decoding fills the struct in place and can throw after part of
 * it has been set.
 */
#include "nodeops/node_login.h"

#include <gtest/gtest.h>

#include "json/go_body.h"

namespace {

TEST(DecodeNodeInfo, ReadsTheBodyAsGoWould) {
  struct Case {
    std::string body;
    std::string error;
    nodeops::NodeInfo want;
  };
  // A field of the wrong type does not stop the others: {"user":5,"password":"pw"} reports an
  // error, yet the password is filled in. The whole number is called just "number" in the message,
  // while 1.5 is quoted. A null, as a field or as the whole body, changes nothing and is no error.
  const Case cases[] = {
      {R"({"user":"root","password":"pw","ip":"10.0.0.1"})", "", {"root", "pw", "10.0.0.1"}},
      {R"({"USER":"root","Password":"pw","x":[1]})", "", {"root", "pw", ""}},  // any case
      {R"({"user":null})", "", {}},
      {"null", "", {}},
      {R"({"user":5,"password":"pw"})",
       "json: cannot unmarshal number into Go struct field NodeInfo.user of type string",
       {"", "pw", ""}},
      {R"({"ip":1.5})",
       "json: cannot unmarshal number 1.5 into Go struct field NodeInfo.ip of type string",
       {}},
      {R"(["root"])",
       "json: cannot unmarshal array into Go value of type controllers.NodeInfo",
       {}},
      {"", "unexpected end of JSON input", {}},
      {"{", "unexpected end of JSON input", {}},
  };
  for (const Case& c : cases) {
    // Declared outside the try block so that its fields can be checked after a throw.
    nodeops::NodeInfo got;
    std::string error;
    try {
      nodeops::DecodeNodeInfo(c.body, got);
    } catch (const json::GoBodyError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.body;
    EXPECT_EQ(got.User, c.want.User) << c.body;
    EXPECT_EQ(got.Password, c.want.Password) << c.body;
    EXPECT_EQ(got.Ip, c.want.Ip) << c.body;
  }
}

}  // namespace

/*
 * Feeds JSON bodies to json::DecodeGoBody and compares both the error text and the struct it
 * leaves behind. The target is filled in place and a type error neither stops the decoding nor
 * undoes what was read, so each case spells out the whole expected state next to the message.
 */
#include "json/go_body.h"

#include <gtest/gtest.h>

namespace {

struct Body {
  std::string name;
  std::string Name;  // a second field differing only in case: the exact match wins
  int64_t count = 0;
  bool on = false;
  // The preset element tells a list that was never touched ({"kept"}) from one that null has
  // cleared ({}).
  std::vector<std::string> hosts{"kept"};
};
// The order counts: "NAME" matches no field exactly and goes to "name", the first that fits but
// for case, so its "c" replaces the earlier "a".
constexpr auto JsonFields(json::Tag<Body>) {
  using T = Body;
  return json::Fields{
      json::Field("name", &T::name),   json::Field("Name", &T::Name),
      json::Field("count", &T::count), json::Field("on", &T::on),
      json::Field("hosts", &T::hosts),
  };
}

TEST(DecodeGoBody, ReadsAsGoDoesAndKeepsTheFirstTypeError) {
  struct Case {
    const char* body;
    std::string error;
    std::string name, Name;
    int64_t count;
    std::vector<std::string> hosts;
  } cases[] = {
      // A key matching no name exactly goes to the first name equal but for case.
      {R"({"name":"a","Name":"b","NAME":"c"})", "", "c", "b", 0, {"kept"}},
      {R"({"COUNT":7,"Hosts":["x",null]})", "", "", "", 7, {"x", ""}},
      {R"({"hosts":null,"count":null})", "", "", "", 0, {}},
      {R"({"count":1.5,"on":"yes","name":"z"})",
       "json: cannot unmarshal number 1.5 into Go struct field Body.count of type int",
       "z",
       "",
       0,
       {"kept"}},
      {R"({"count":18446744073709551615})",
       "json: cannot unmarshal number into Go struct field Body.count of type int",
       "",
       "",
       0,
       {"kept"}},
      {R"({"hosts":[1]})",
       "json: cannot unmarshal number into Go struct field Body.hosts of type string",
       "",
       "",
       0,
       {""}},
      {R"({"hosts":"x"})",
       "json: cannot unmarshal string into Go struct field Body.hosts of type []string",
       "",
       "",
       0,
       {"kept"}},
      {"true", "json: cannot unmarshal bool into Go value of type pkg.Body", "", "", 0, {"kept"}},
      {"null", "", "", "", 0, {"kept"}},
      {"", "unexpected end of JSON input", "", "", 0, {"kept"}},
  };
  for (const Case& c : cases) {
    // Declared outside the try block so that the fields can still be checked after an error.
    Body b;
    std::string error;
    try {
      json::DecodeGoBody(c.body, "pkg.Body", b);
    } catch (const json::GoBodyError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.body;
    EXPECT_EQ(b.name, c.name) << c.body;
    EXPECT_EQ(b.Name, c.Name) << c.body;
    // 18446744073709551615 is above the int64_t maximum, so the field keeps its 0 and an error is
    // reported.
    EXPECT_EQ(b.count, c.count) << c.body;
    // For [1] the list holds one empty string: the element is created first and stays when its
    // value has the wrong type. A string in place of the list leaves "kept" alone.
    EXPECT_EQ(b.hosts, c.hosts) << c.body;
  }
}

}  // namespace

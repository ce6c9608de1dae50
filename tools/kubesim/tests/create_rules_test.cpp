#include "create_rules.h"

#include <gtest/gtest.h>

namespace ksim {
namespace {

// The secret's members used to be read after adding "data" had moved them (a crash under
// ASan when the secret had no data yet).
TEST(CreateRulesTest, StringDataGoesIntoDataEncoded) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {R"({"metadata":{"name":"s"},"stringData":{"k":"v"}})",
       R"({"metadata":{"name":"s"},"data":{"k":"dg=="}})"},
      {R"({"data":{"a":"Yg==","k":"eA=="},"stringData":{"k":"v","z":"zz"}})",
       R"({"data":{"a":"Yg==","k":"dg==","z":"eno="}})"},
      {R"({"metadata":{"name":"s"},"data":{"a":"Yg=="}})",
       R"({"metadata":{"name":"s"},"data":{"a":"Yg=="}})"},
  };
  for (const Case& c : cases) {
    Json secret = ParseJson(c.in);
    MergeStringData(secret);
    EXPECT_EQ(secret.Dump(), c.want) << c.in;
  }
}

}  // namespace
}  // namespace ksim

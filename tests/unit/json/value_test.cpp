#include "json/value.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// {"<key>":<value>,...} in the given order, duplicates and all.
std::string ObjectText(const std::vector<std::pair<std::string, int64_t>>& members) {
  std::string out = "{";
  for (const auto& [k, v] : members) {
    if (out.size() > 1) out += ',';
    out += '"' + k + "\":" + std::to_string(v);
  }
  return out + "}";
}

// What a parse must give: each key once, where it first appeared, with its last value.
std::vector<std::pair<std::string, int64_t>> Resolved(
    const std::vector<std::pair<std::string, int64_t>>& members) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& m : members) {
    bool seen = false;
    for (auto& o : out) {
      if (o.first == m.first) {
        o.second = m.second;
        seen = true;
      }
    }
    if (!seen) out.push_back(m);
  }
  return out;
}

std::vector<std::pair<std::string, int64_t>> Members(const json::Value& v) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& [k, m] : v.as_object()) out.emplace_back(k, m.as_int());
  return out;
}

TEST(JsonParseTest, LaterDuplicateKeyWinsInThePlaceOfTheFirst) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"a":{"x":1},"b":0,"a":[1]})", R"({"a":[1],"b":0})"},
      {R"({"":1,"":2})", R"({"":2})"},
      {R"({"a":1,"A":2})", R"({"a":1,"A":2})"},  // keys are case-sensitive
      {R"({"\u0061":1,"a":2})", R"({"a":2})"},   // compared after unescaping
      {R"({"a\u0000b":1,"a":2})", R"({"a\u0000b":1,"a":2})"},
      {R"({"o":{"k":1,"k":2},"p":{"k":3},"o":{"k":4,"j":5,"k":6}})",
       R"({"o":{"k":6,"j":5},"p":{"k":3}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::Parse(c.in).Dump(), c.out) << c.in;
}

// Issue 9: duplicates were found by comparing each member with every earlier one. Objects
// of every size around the point where lookups change method must resolve alike.
TEST(JsonParseTest, DuplicatesResolveAlikeInObjectsOfEverySize) {
  for (int distinct : {1, 2, 15, 16, 17, 31, 32, 33, 64, 65, 1000}) {
    std::vector<std::pair<std::string, int64_t>> in;
    int64_t n = 0;
    for (int i = 0; i < distinct; ++i) in.emplace_back("k" + std::to_string(i), n++);
    // Repeat the first, the last and a middle key, then every third key.
    for (int i : {0, distinct - 1, distinct / 2}) in.emplace_back("k" + std::to_string(i), n++);
    for (int i = 0; i < distinct; i += 3) in.emplace_back("k" + std::to_string(i), n++);
    in.emplace_back("new", n++);
    in.emplace_back("k0", n++);
    EXPECT_EQ(Members(json::Parse(ObjectText(in))), Resolved(in)) << distinct << " keys";
  }
}

TEST(JsonParseTest, LargeObjectKeepsEveryKeyOnceWithItsLastValue) {
  // 60,000 members over 20,000 keys of equal length that differ in one or two bytes.
  constexpr int kKeys = 20000, kRounds = 3;
  std::string text = "{";
  for (int round = 0; round < kRounds; ++round) {
    for (int k = 0; k < kKeys; ++k) {
      if (text.size() > 1) text += ',';
      char key[16];
      std::snprintf(key, sizeof key, "key%06d", k);
      text += "\"" + std::string(key) + "\":" + std::to_string(round * kKeys + k);
    }
  }
  text += "}";
  json::Value v = json::Parse(text);
  const auto& members = v.as_object();
  ASSERT_EQ(members.size(), static_cast<size_t>(kKeys));
  for (int k = 0; k < kKeys; ++k) {
    char key[16];
    std::snprintf(key, sizeof key, "key%06d", k);
    ASSERT_EQ(members[k].first, key);
    ASSERT_EQ(members[k].second.as_int(), (kRounds - 1) * kKeys + k) << key;
  }
  EXPECT_EQ(v.Find("key019999")->as_int(), kRounds * kKeys - 1);
}

TEST(JsonParseTest, StringMapOfALargeBodyTakesTheLastValue) {
  std::string text = "{";
  for (int i = 0; i < 30000; ++i)
    text += "\"u" + std::to_string(i % 100) + "\":\"" + std::to_string(i) + "\",";
  text += "\"u5\":\"last\"}";
  std::string err = "unset";
  auto m = json::ParseStringMap(text, &err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(m.size(), 100u);
  EXPECT_EQ(m["u0"], "29900");
  EXPECT_EQ(m["u5"], "last");
  EXPECT_EQ(m["u99"], "29999");
}

}  // namespace

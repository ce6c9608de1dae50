#include "kube/yaml_to_json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(YamlToJsonTest, PlainScalarsResolveAsYaml11) {
  struct Case {
    std::string yaml, json;
  } cases[] = {
      {"a: yes\nb: No\nc: on\nd: OFF\ne: true\nf: y",
       R"({"a":true,"b":false,"c":true,"d":false,"e":true,"f":true})"},
      {"a: 0x1F\nb: 0755\nc: 1_000\nd: -12\ne: 0b101\nf: +7",
       R"({"a":31,"b":493,"c":1000,"d":-12,"e":5,"f":7})"},
      {"a: 1.5\nb: .5\nc: 1e3\nd: 2.0", R"({"a":1.5,"b":0.5,"c":1000,"d":2})"},
      {"a: ~\nb: null\nc:\nd: Null", R"({"a":null,"b":null,"c":null,"d":null})"},
      {"a: \"yes\"\nb: '0755'\nc: !!str 12\nd: 1.2.3\ne: 08",
       R"({"a":"yes","b":"0755","c":"12","d":"1.2.3","e":8})"},
      // A date stays text, as kubectl keeps it.
      {"a: 2001-12-14\nb: 2001-12-14t21:59:43.10-05:00",
       R"({"a":"2001-12-14","b":"2001-12-14t21:59:43.10-05:00"})"},
      {"a: 9223372036854775807\nb: -9223372036854775808",
       R"({"a":9223372036854775807,"b":-9223372036854775808})"},
      {"1: one\ntrue: t\n1.5: f\n123456789.0: g",
       R"({"1":"one","true":"t","1.5":"f","1.2345679e+08":"g"})"},
      // "y" is a YAML 1.1 boolean even as a key.
      {"list: [a, 1, no]\nnested: {x: {y: [ ]}}",
       R"({"list":["a",1,false],"nested":{"x":{"true":[]}}})"},
      {"text: |\n  line1\n  line2\n", R"({"text":"line1\nline2\n"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kube::YamlToJson(c.yaml).Dump(), c.json) << c.yaml;
  }
  // Integers beyond int64 are floats once read back, as with kubectl.
  json::Value big = kube::YamlToJson("a: 18446744073709551615\nb: -9223372036854775809");
  EXPECT_EQ(big.Find("a")->type(), json::Value::Type::kDouble);
  EXPECT_EQ(big.Find("a")->as_double(), 18446744073709551615.0);
  EXPECT_EQ(big.Find("b")->as_double(), -9223372036854775809.0);
  EXPECT_THROW(kube::YamlToJson("a: .inf"), std::runtime_error);
  EXPECT_THROW(kube::YamlToJson("a: [1, 2\nb: }"), std::runtime_error);
  EXPECT_TRUE(kube::YamlToJson("  \n# c\n").is_null());
}

TEST(YamlToJsonTest, DocumentsAreSplitAtSeparatorLinesAndEmptyOnesSkipped) {
  auto docs = kube::ManifestToJson(
      "---\na: 1\n--- # comment\n---\n# only comment\n---\nb: 2\n  ---\n...\n---\nnull\n");
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].Dump(), R"({"a":1})");
  EXPECT_EQ(docs[1].Dump(), R"({"b":"2 ---"})") << "an indented --- is no separator";

  try {
    kube::ManifestToJson("a: 1\n--- bad\nb: 2\n");
    FAIL() << "a bad separator must be refused";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "invalid Yaml document separator: bad");
  }
}

TEST(YamlToJsonTest, JsonStreamsAreRecognisedFromTheFirstByte) {
  auto docs = kube::ManifestToJson("  \n{\"a\":1}\n{\"b\":\"x\"}  {\"c\":[]}");
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[2].Dump(), R"({"c":[]})");
  EXPECT_THROW(kube::ManifestToJson("{\"a\":1} {oops"), std::runtime_error);
  // A JSON array is not sniffed as JSON; it reads as YAML (JSON is YAML).
  auto arr = kube::ManifestToJson("[1, 2]");
  ASSERT_EQ(arr.size(), 1u);
  EXPECT_TRUE(arr[0].is_array());
}

TEST(YamlToJsonTest, ReadingStopsAtTheFirstBadDocument) {
  // Each document is read only after the one before was handled: what came
  // before a bad document or separator has been seen, what comes after never is.
  struct Case {
    std::string text;
    std::vector<std::string> seen;
  } cases[] = {
      {"a: 1\n---\nb: [\n---\nc: 3\n", {R"({"a":1})"}},
      {"a: 1\n---\nb: 2\n--- bad\nc: 3\n", {R"({"a":1})"}},
      {"{\"a\":1} {\"b\":2} {oops} {\"c\":3}", {R"({"a":1})", R"({"b":2})"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    EXPECT_THROW(kube::ForEachManifestDocument(
                     c.text, [&](const json::Value& v) { seen.push_back(v.Dump()); }),
                 std::runtime_error)
        << c.text;
    EXPECT_EQ(seen, c.seen) << c.text;
  }
}

TEST(YamlToJsonTest, MergeKeysMergeInPlaceAndEarlierMapsOfAListWin) {
  EXPECT_EQ(kube::YamlToJson("b: &b {k: 1, j: 2}\n"
                             "m1: {k: 5, <<: *b, z: 3}\n"
                             "m2: {<<: [*b, {k: 9, q: 1}], j: 7}\n"
                             "m3: {\"<<\": 1}\n")
                .Dump(),
            R"({"b":{"k":1,"j":2},"m1":{"k":1,"j":2,"z":3},"m2":{"k":1,"q":1,"j":7},)"
            R"("m3":{"\u003c\u003c":1}})");
}

TEST(YamlToJsonTest, RefusalsCarryKubectlTexts) {
  struct Case {
    std::string yaml, error;
  } cases[] = {
      {"~: 1", "unsupported map key of type: %!s(<nil>), key: <nil>, value: 1"},
      {"? null\n: {z: [x, ~], a: 2.5}",
       "unsupported map key of type: %!s(<nil>), key: <nil>, value: map[interface "
       "{}]interface {}{\"a\":2.5, \"z\":[]interface {}{\"x\", interface {}(nil)}}"},
      {"0xFFFFFFFFFFFFFFFF: x",
       "unsupported map key of type: uint64, key: 0xffffffffffffffff, value: \"x\""},
      {"? [a, b]\n: 1", "yaml: invalid map key: []interface {}{\"a\", \"b\"}"},
      {"a: {<<: 5}", "yaml: map merge requires map or sequence of maps as the value"},
      {"a: !!int 1.5", "yaml: cannot decode !!float `1.5` as a !!int"},
      {"a: !!null x", "yaml: cannot decode !!str `x` as a !!null"},
      {"a: -.inf", "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    try {
      kube::YamlToJson(c.yaml);
      ADD_FAILURE() << "accepted: " << c.yaml;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), "error converting YAML to JSON: " + c.error) << c.yaml;
    }
  }
}

// Nine levels of nine aliases: about 400 bytes that stood for 9^9 nodes; the reader
// expanded them all and the server grew by 11 GB. Such documents are refused early, as
// kubectl refuses them; an anchor that contains itself used to recurse without end.
TEST(YamlToJsonTest, DocumentsThatAliasTooMuchAreRefused) {
  std::string laughs = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  std::string merges = "m0: &m0 {k0: v, k1: v, k2: v, k3: v, k4: v, k5: v, k6: v, k7: v}\n";
  for (int i = 1; i <= 9; ++i) {
    std::string prev = std::to_string(i - 1), cur = std::to_string(i);
    laughs += "a" + cur + ": &a" + cur + " [";
    merges += "m" + cur + ": &m" + cur + " {<<: [";
    for (int k = 0; k < 9; ++k) {
      laughs += std::string(k ? ", " : "") + "*a" + prev;
      merges += std::string(k ? ", " : "") + "*m" + prev;
    }
    laughs += "]\n";
    merges += "]}\n";
  }
  ASSERT_LT(laughs.size(), 600u);
  for (const std::string& doc : {laughs, merges, std::string("a: &a [x, *a]"),
                                 std::string("a: &a {b: *a}"), std::string("a: &a {<<: *a}")}) {
    try {
      kube::YamlToJson(doc);
      ADD_FAILURE() << "accepted: " << doc;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(),
                   "error converting YAML to JSON: yaml: document contains excessive aliasing")
          << doc;
    }
  }
}

TEST(YamlToJsonTest, OrdinaryAliasesStillRead) {
  // Many aliases, but a small share of the nodes decoded: read as kubectl reads them.
  std::string doc = "base: &b {image: nginx, port: 80}\nlist:\n";
  for (int i = 0; i < 300; ++i) doc += "- {name: n" + std::to_string(i) + ", <<: *b, c: *b}\n";
  json::Value v = kube::YamlToJson(doc);
  ASSERT_EQ(v.Find("list")->as_array().size(), 300u);
  EXPECT_EQ(v.Find("list")->as_array()[299].Dump(),
            R"({"name":"n299","image":"nginx","port":80,"c":{"image":"nginx","port":80}})");
}

// Setting a key looked through every key before it: 200,000 keys took minutes. (No time
// is asserted: the test's own limit catches a quadratic reader.)
TEST(YamlToJsonTest, LargeMapsAreReadInLinearTime) {
  constexpr int kKeys = 200000;
  std::string doc;
  doc.reserve(kKeys * 16);
  for (int i = 0; i < kKeys; ++i) doc += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  doc += "k7: replaced\n1: int key\n\"1\": string key\n";
  json::Value v = kube::YamlToJson(doc);
  const json::Value::Object& members = v.as_object();
  ASSERT_EQ(members.size(), static_cast<size_t>(kKeys) + 1);
  EXPECT_EQ(members[7].first, "k7");
  EXPECT_EQ(members[7].second.as_string(), "replaced");  // in its first place, as Go sets it
  EXPECT_EQ(members[kKeys - 1].second.as_int(), kKeys - 1);
  EXPECT_EQ(members[kKeys].first, "1");
  EXPECT_EQ(members[kKeys].second.as_string(), "string key");  // same JSON key: later wins
}

}  // namespace

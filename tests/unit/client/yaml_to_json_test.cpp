/*
 * Checks the conversion of YAML and JSON manifests into JSON values, from single scalars up to
 * streams of several documents. YamlToJson reads one document, ManifestToJson returns a list of
 * them, and ForEachManifestDocument hands them to a callback one at a time.
 */
#include "client/yaml_to_json.h"

#include <gtest/gtest.h>

namespace {

// Compares dumped text, so number forms count too. A leading 0 means octal, so 0755 gives 7*64 +
// 5*8 + 5 = 493, but 08 isn't valid octal and reads as 8. Quoting or !!str keeps a scalar a
// string.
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
      {"a: 2001-12-14", R"({"a":"2001-12-14T00:00:00Z"})"},
      {"a: 18446744073709551615\nb: 99999999999999999999",
       R"({"a":18446744073709551615,"b":100000000000000000000})"},
      {"1: one\ntrue: t\nnull: n", R"({"1":"one","true":"t","null":false})"},
      // "y" is a YAML 1.1 boolean even as a key.
      {"list: [a, 1, no]\nnested: {x: {y: [ ]}}",
       R"({"list":["a",1,false],"nested":{"x":{"true":[]}}})"},
      {"text: |\n  line1\n  line2\n", R"({"text":"line1\nline2\n"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client::YamlToJson(c.yaml).Dump(), c.json) << c.yaml;
  }
  // JSON has no infinity, so the value is refused rather than replaced.
  EXPECT_THROW(client::YamlToJson("a: .inf"), std::runtime_error);
  EXPECT_THROW(client::YamlToJson("a: [1, 2\nb: }"), std::runtime_error);
  EXPECT_TRUE(client::YamlToJson("  \n# c\n").is_null());
}

// Only two of the documents have content. Those holding nothing, a comment or a bare null are
// dropped, and the indented --- continues the plain scalar that begins with 2.
TEST(YamlToJsonTest, DocumentsAreSplitAtSeparatorLinesAndEmptyOnesSkipped) {
  auto docs = client::ManifestToJson(
      "---\na: 1\n--- # comment\n---\n# only comment\n---\nb: 2\n  ---\n...\n---\nnull\n");
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].Dump(), R"({"a":1})");
  EXPECT_EQ(docs[1].Dump(), R"({"b":"2 ---"})") << "an indented --- is no separator";

  try {
    client::ManifestToJson("a: 1\n--- bad\nb: 2\n");
    FAIL() << "a bad separator must be refused";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "invalid Yaml document separator: bad");
  }
}

TEST(YamlToJsonTest, JsonStreamsAreRecognisedFromTheFirstByte) {
  auto docs = client::ManifestToJson("  \n{\"a\":1}\n{\"b\":\"x\"}  {\"c\":[]}");
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[2].Dump(), R"({"c":[]})");
  // A good first value doesn't save the stream; the broken second one makes the whole call throw.
  EXPECT_THROW(client::ManifestToJson("{\"a\":1} {oops"), std::runtime_error);
  // A JSON array is not sniffed as JSON; it reads as YAML (JSON is YAML).
  auto arr = client::ManifestToJson("[1, 2]");
  ASSERT_EQ(arr.size(), 1u);
  EXPECT_TRUE(arr[0].is_array());
}

// The callback has already run for the first document when the second one throws, so callers must
// expect partial work. The third is not reached.
TEST(YamlToJsonTest, ReadingStopsAtTheFirstBadDocument) {
  std::vector<std::string> seen;
  EXPECT_THROW(
      client::ForEachManifestDocument("a: 1\n---\nb: [\n---\nc: 3\n",
                                      [&](const json::Value& v) { seen.push_back(v.Dump()); }),
      std::runtime_error);
  EXPECT_EQ(seen, std::vector<std::string>{R"({"a":1})"});
}

}  // namespace

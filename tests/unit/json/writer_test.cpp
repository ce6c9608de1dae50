/*
 * Checks JSON text in both directions against what Go's encoding/json gives. The writer tests
 * build a value or feed a raw text, render it and compare the whole string, so a change in key
 * order, spacing, escaping or digits fails. The parser tests pass an error string by pointer and
 * compare its exact wording, or read the values back and dump them again. No state is shared
 * between tests.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include "json/value.h"

namespace {

TEST(JsonWriterTest, EscapesLikeGo) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"中文消息", "\"中文消息\""},
      {"<QuerySeter> no row found", "\"\\u003cQuerySeter\\u003e no row found\""},
      {"a&b", "\"a\\u0026b\""},
      {"quote\" back\\slash", "\"quote\\\" back\\\\slash\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      {"bad\xff utf8\xc3", "\"bad\\ufffd utf8\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // an encoded surrogate is invalid
  };
  for (const auto& c : cases) {
    std::string out;
    json::AppendQuoted(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Empty arrays and objects stay on one line as [] and {} even when indenting; other containers put
// each element on its own line, two spaces deeper.
TEST(JsonWriterTest, IndentsLikeMarshalIndentAndCompactsInProd) {
  json::Value v = json::Value::MakeObject();
  v.Set("code", 200);
  v.Set("data", json::Value::Object{{"items", json::Value::Array{1, 2}},
                                    {"empty", json::Value::Array{}},
                                    {"obj", json::Value::MakeObject()}});
  v.Set("message", "ok");
  EXPECT_EQ(v.Dump(false),
            R"({"code":200,"data":{"items":[1,2],"empty":[],"obj":{}},"message":"ok"})");
  EXPECT_EQ(v.Dump(true),
            "{\n  \"code\": 200,\n  \"data\": {\n    \"items\": [\n      1,\n      2\n    ],\n"
            "    \"empty\": [],\n    \"obj\": {}\n  },\n  \"message\": \"ok\"\n}");
}

// Members keep insertion order until SortKeys is called, which also sorts nested objects: both b,a
// and the inner z,y change places.
TEST(JsonWriterTest, SortKeysOrdersMapsButStructOrderIsKept) {
  json::Value m = json::Value::Object{{"b", 1}, {"a", json::Value::Object{{"z", 1}, {"y", 2}}}};
  EXPECT_EQ(m.Dump(), R"({"b":1,"a":{"z":1,"y":2}})");
  m.SortKeys();
  EXPECT_EQ(m.Dump(), R"({"a":{"y":2,"z":1},"b":1})");
}

// Plain decimals run from 1e-6 up to just below 1e21; outside that range the exponent form is
// used, without a leading zero in the exponent (1e-7, not 1e-07).
TEST(JsonWriterTest, FormatsNumbersLikeGo) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {{0, "0"},
               {1.5, "1.5"},
               {-2, "-2"},
               {1e20, "100000000000000000000"},
               {1e21, "1e+21"},
               {1e-7, "1e-7"},
               {0.000001, "0.000001"},
               {123456789.125, "123456789.125"},
               // Shortest digits that read back, padded with zeros, as Go writes them.
               {9223372036854775808.0, "9223372036854776000"},
               {0.1, "0.1"},
               {-0.00012345, "-0.00012345"},
               {123.456e-300, "1.23456e-298"},
               {-0.0, "-0"},
               {50, "50"},
               {33.333333333333336, "33.333333333333336"}};
  for (const auto& c : cases) {
    std::string out;
    json::AppendDouble(out, c.in);
    EXPECT_EQ(out, c.out);
  }
  // JSON has no form for NaN, so it is refused with an exception.
  std::string out;
  EXPECT_THROW(json::AppendDouble(out, std::numeric_limits<double>::quiet_NaN()),
               std::invalid_argument);
}

// Raw text is laid out afresh: outer whitespace goes, strings gain the HTML escapes, and escapes
// already there, such as \" and \\, are not doubled.
TEST(JsonWriterTest, RawIsReLaidOutWithHtmlEscapesAndOrderKept) {
  std::string raw = R"( {"kind" : "Pod", "b":[1, {"x":"<a&b>"}], "e":{} ,"s":"\"q\\"} )";
  json::Writer compact(false);
  compact.Raw(raw);
  EXPECT_EQ(compact.str(),
            R"({"kind":"Pod","b":[1,{"x":"\u003ca\u0026b\u003e"}],"e":{},"s":"\"q\\"})");
  // Raw text takes on the depth where it is inserted: its key "a" lands at four spaces and the
  // elements at six.
  json::Writer indented(true);
  indented.BeginObject();
  indented.Key("data");
  indented.Raw(R"({"a":[true,null]})");
  indented.EndObject();
  EXPECT_EQ(indented.str(),
            "{\n  \"data\": {\n    \"a\": [\n      true,\n      null\n    ]\n  }\n}");
}

// Input that stops early gives the same message wherever it stops, even inside a literal; a wrong
// byte is named together with what the parser was reading at that point.
TEST(JsonParseTest, ErrorsAreWordedAsGoWordsThem) {
  struct Case {
    std::string in, err;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"tru", "unexpected end of JSON input"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_FALSE(json::TryParse(c.in, &err).has_value()) << c.in;
    EXPECT_EQ(err, c.err) << c.in;
  }
}

TEST(JsonParseTest, RoundTripsValuesAndUnicodeEscapes) {
  auto v = json::Parse(
      R"({"n":-12,"u":18446744073709551615,"d":1.25,"s":"\u4e2d\ud83d\ude00","a":[null,false]})");
  EXPECT_EQ(v.Find("n")->as_int(), -12);
  EXPECT_EQ(v.Find("u")->type(), json::Value::Type::kUint);
  EXPECT_EQ(v.Find("d")->as_double(), 1.25);
  EXPECT_EQ(v.GetString("s"), "中😀");
  EXPECT_EQ(v.Dump(), R"({"n":-12,"u":18446744073709551615,"d":1.25,"s":"中😀","a":[null,false]})");
}

// A value of the wrong type sets the error but does not stop the parse: "d" after it is still
// read. A null adds no entry and is no error.
TEST(JsonParseTest, StringMapFollowsGoUnmarshal) {
  std::string err;
  auto m = json::ParseStringMap(R"({"a":"1","b":2,"c":null,"d":"x"})", &err);
  EXPECT_EQ(err, "json: cannot unmarshal number into Go value of type string");
  EXPECT_EQ(m["a"], "1");
  EXPECT_EQ(m["b"], "");
  EXPECT_EQ(m.count("c"), 0u);
  EXPECT_EQ(m["d"], "x");

  m = json::ParseStringMap("[1]", &err);
  EXPECT_EQ(err, "json: cannot unmarshal array into Go value of type map[string]string");
  EXPECT_TRUE(m.empty());
  // The leading n commits the parser to the literal null, so the complaint is about the o that
  // follows.
  m = json::ParseStringMap("not json", &err);
  EXPECT_EQ(err, "invalid character 'o' in literal null (expecting 'u')");
}

}  // namespace

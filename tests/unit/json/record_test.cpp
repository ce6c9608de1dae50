/*
 * Exercises the JSON record tables, in which a struct's JsonFields lists its keys and rules, and
 * Marshal and Unmarshal follow that list. Record has members for the various writing rules,
 * Condition for those that matter when reading, and Celsius shows a type that brings its own
 * JsonEncode and JsonDecode. The encoding tests compare exact text, so a change in key order or in
 * a flag shows up at once. The decoding tests mostly write the result out again, which makes them
 * rely on the encoder being right.
 */
#include "json/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/record_decode.h"
#include "json/record_encode.h"

namespace recordtest {

// A leaf type of "another layer": tenths of a degree, written as text "21.5C".
struct Celsius {
  int tenths = 0;
};

// 215 gives "21.5C": 215 / 10 = 21 and 215 % 10 = 5.
void JsonEncode(json::Writer& w, const Celsius& c) {
  w.String(std::to_string(c.tenths / 10) + "." + std::to_string(c.tenths % 10) + "C");
}

void JsonDecode(json::Input in, Celsius& c) {
  std::string s;
  in.Decode(s);
  // Four characters is the shortest valid form, as in "0.5C"; the check also keeps the index
  // arithmetic below within the string.
  if (s.size() < 4 || s.back() != 'C') throw std::invalid_argument("bad temperature " + s);
  // For "21.5C" the first two characters give 21 and the one before the C gives 5, so 21 * 10 + 5
  // = 215.
  c.tenths = std::stoi(s.substr(0, s.size() - 3)) * 10 + (s[s.size() - 2] - '0');
}

struct Port {
  std::string name;
  int32_t port = 0;
};

// An empty name is left out, while a port of 0 is still written.
constexpr auto JsonFields(json::Tag<Port>) {
  return json::Fields{
      json::Field("name", &Port::name, json::kOmitEmpty),
      json::Field("port", &Port::port),
  };
}

// Go's embedded struct: its keys come first, at the top level.
struct Head {
  std::string kind;
  bool scalable = false;
};

constexpr auto JsonFields(json::Tag<Head>) {
  return json::Fields{
      json::Field("kind", &Head::kind, json::kOmitEmpty),
      json::Field("scalable", &Head::scalable, json::kOmitEmpty),
  };
}

// The members differ in type and in the flags of the table below, so that each rule can be seen in
// the output.
struct Record {
  Head head;
  std::string text;
  std::string note;
  int64_t count = 0;
  uint64_t big = 0;
  double ratio = 0;
  bool flag = false;
  // desired and limit share a type but not a flag: when unset, desired is left out and limit is
  // written as null.
  std::optional<int32_t> desired;
  std::optional<int32_t> limit;
  std::vector<std::string> images;
  std::vector<Port> ports;
  // Has three states: unset is null, set but empty is [], and filled is a list.
  std::optional<std::vector<std::string>> maybe;
  std::map<std::string, std::string> labels;
  // Unordered on purpose: the sorted keys in the output must come from the encoder, not from the
  // container.
  std::unordered_map<std::string, int> counts;
  // Holds JSON text, not a plain string; empty text is written as null.
  std::string raw_json;
  std::string extra_json;
  std::optional<Port> main;
  Celsius temperature;
};

constexpr auto JsonFields(json::Tag<Record>) {
  using T = Record;
  // Keys are written in this order, so moving an entry changes the expected texts. images and
  // ports are both plain vectors, but only images has kNullIfEmpty and turns into null when empty.
  return json::Fields{
      json::Inline(&T::head),
      json::Field("text", &T::text),
      json::Field("note", &T::note, json::kOmitEmpty),
      json::Field("count", &T::count, json::kOmitEmpty),
      json::Field("big", &T::big),
      json::Field("ratio", &T::ratio),
      json::Field("flag", &T::flag, json::kOmitEmpty),
      json::Field("desired", &T::desired, json::kOmitEmpty),
      json::Field("limit", &T::limit),
      json::Field("images", &T::images, json::kNullIfEmpty),
      json::Field("ports", &T::ports),
      json::Field("maybe", &T::maybe),
      json::Field("labels", &T::labels, json::kOmitEmpty),
      json::Field("counts", &T::counts),
      json::Field("raw", &T::raw_json, json::kRaw),
      json::Field("extra", &T::extra_json, json::kRaw | json::kOmitEmpty),
      json::Field("main", &T::main, json::kOmitEmpty),
      json::Field("temperature", &T::temperature),
  };
}

// Several names read into one member; a raw member; a key read by a hook.
struct Condition {
  std::string type;
  // Filled from any of three keys but written under "lastProbeTime" alone.
  int64_t seen = 0;
  std::string detail_json;
  std::vector<std::string> ips;
  std::vector<std::string> other_keys;
};

constexpr auto JsonFields(json::Tag<Condition>) {
  using T = Condition;
  // The Alias, Custom and OtherKeys entries take part in reading only; none of them adds a key to
  // the output.
  return json::Fields{
      json::Field("type", &T::type),
      json::Field("lastProbeTime", &T::seen),
      json::Alias("lastHeartbeatTime", &T::seen),
      json::Alias("lastUpdateTime", &T::seen),
      json::Field("detail", &T::detail_json, json::kRaw | json::kOmitEmpty),
      json::Custom("podIPs",
                   [](auto in, T& c) {
                     // Clears first, so that a repeated "podIPs" key replaces the list instead of
                     // adding to it.
                     c.ips.clear();
                     in.ForEachElement([&](auto e) {
                       e.ForEachField([&](std::string_view k, auto v) {
                         // The new string is decoded in place; other keys of the element are
                         // passed over.
                         if (k == "ip") v.Decode(c.ips.emplace_back());
                       });
                     });
                   }),
      json::OtherKeys([](std::string_view key, auto, T& c) { c.other_keys.emplace_back(key); }),
  };
}

}  // namespace recordtest

namespace {

using recordtest::Condition;
using recordtest::Port;
using recordtest::Record;

// Every rule against its zero value and a set value: key order is the table's, Go's
// omitempty, nil slices as null and empty ones as [], maps sorted, raw text re-laid out.
TEST(RecordEncodeTest, WritesTheTableInOrderWithGoRules) {
  struct Case {
    const char* what;
    std::function<void(Record&)> set;
    std::string json;
  } cases[] = {
      {"zero values", [](Record&) {},
       R"({"text":"","big":0,"ratio":0,"limit":null,"images":null,"ports":[],"maybe":null,)"
       R"("counts":{},"raw":null,"temperature":"0.0C"})"},
      {"set values",
       [](Record& r) {
         r.head = {"deployment", true};
         r.text = "a<b";
         r.note = "n";
         r.count = -3;
         // The largest uint64_t value, which would lose digits if it went through a double or a
         // signed integer.
         r.big = 18446744073709551615u;
         r.ratio = 0.5;
         r.flag = true;
         // omitempty on an optional looks at whether it is set, not at its value, so this 0 is
         // written.
         r.desired = 0;
         r.limit = 7;
         r.images = {"nginx"};
         // The first port has no name and comes out as {"port":80}.
         r.ports = {{"", 80}, {"https", 443}};
         r.maybe = std::vector<std::string>{};
         r.labels = {{"tier", "fe"}, {"app", "web"}};
         r.counts = {{"b", 2}, {"a", 1}, {"c", 3}};
         r.raw_json = "{ \"x\" : [1, 2],\n \"h\":\"<\" }";
         // The text "[]" is not empty, so omitempty keeps it.
         r.extra_json = "[]";
         r.main = Port{"http", 8080};
         r.temperature = {215};
       },
       R"({"kind":"deployment","scalable":true,"text":"a\u003cb","note":"n","count":-3,)"
       R"("big":18446744073709551615,"ratio":0.5,"flag":true,"desired":0,"limit":7,)"
       R"("images":["nginx"],"ports":[{"port":80},{"name":"https","port":443}],"maybe":[],)"
       R"("labels":{"app":"web","tier":"fe"},"counts":{"a":1,"b":2,"c":3},)"
       R"("raw":{"x":[1,2],"h":"\u003c"},"extra":[],"main":{"name":"http","port":8080},)"
       R"("temperature":"21.5C"})"},
      {"an empty optional list is [], an empty map with omitempty is left out",
       [](Record& r) {
         r.maybe = std::vector<std::string>{};
         r.labels = {};
       },
       R"({"text":"","big":0,"ratio":0,"limit":null,"images":null,"ports":[],"maybe":[],)"
       R"("counts":{},"raw":null,"temperature":"0.0C"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Record per case, so that values set by one case do not leak into the next.
    Record r;
    c.set(r);
    EXPECT_EQ(json::Marshal(r), c.json);
  }
}

TEST(RecordEncodeTest, IndentsLikeMarshalIndent) {
  Port p{"http", 80};
  EXPECT_EQ(json::Marshal(std::vector<Port>{p}, true),
            "[\n  {\n    \"name\": \"http\",\n    \"port\": 80\n  }\n]");
  // An empty list stays on one line even when indenting.
  EXPECT_EQ(json::Marshal(std::vector<Port>{}, true), "[]");
}

// What is written reads back to the same record.
TEST(RecordDecodeTest, ReadsBackWhatItWrites) {
  Record r;
  // A false scalable is left out of the text, so reading it back relies on the member's default.
  r.head = {"pod", false};
  r.text = "é \"q\"";
  r.count = 5;
  r.limit = 2;
  r.images = {"a", "b"};
  r.ports = {{"x", 1}};
  r.maybe = std::vector<std::string>{"m"};
  r.labels = {{"k", "v"}};
  r.counts = {{"z", 26}};
  r.raw_json = R"({"nested":{"deep":[true,null]}})";
  r.main = Port{"", 9};
  r.temperature = {5};
  const std::string text = json::Marshal(r);
  Record back = json::Unmarshal<Record>(text);
  // Record has no operator==, so the two texts are compared instead.
  EXPECT_EQ(json::Marshal(back), text);
  EXPECT_EQ(back.raw_json, R"({"nested":{"deep":[true,null]}})");
  EXPECT_EQ(back.head.kind, "pod");
}

// Input -> the record as written again (aliases write under the member's own name).
TEST(RecordDecodeTest, AliasesRawTextHooksAndNulls) {
  struct Case {
    const char* in;
    std::string out;
    std::vector<std::string> ips{}, other_keys{};
  } cases[] = {
      {R"({"type":"Ready","lastHeartbeatTime":5})", R"({"type":"Ready","lastProbeTime":5})"},
      {R"({"lastUpdateTime":7,"type":"Progressing","detail":{"a": [1, 2], "b":"<"}})",
       R"({"type":"Progressing","lastProbeTime":7,"detail":{"a":[1,2],"b":"\u003c"}})"},
      {R"({"detail":"text"})", R"({"type":"","lastProbeTime":0,"detail":"text"})"},
      {R"({"type":null,"lastProbeTime":null,"detail":null})", R"({"type":"","lastProbeTime":0})"},
      {R"({"type":"A","type":"B","lastProbeTime":1,"lastUpdateTime":2})",
       R"({"type":"B","lastProbeTime":2})"},
      {"null", R"({"type":"","lastProbeTime":0})"},
      {R"({"podIPs":[{"ip":"10.0.0.1"},{"ip":"fd00::1","x":1}],"type":"T"})",
       R"({"type":"T","lastProbeTime":0})",
       {"10.0.0.1", "fd00::1"}},
      {R"({"unknown":{"deep":[1,{"x":null}]},"t\u0079pe":"escaped key","more":1})",
       R"({"type":"escaped key","lastProbeTime":0})",
       {},
       {"unknown", "more"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // A later key wins over an earlier one, aliases included: lastProbeTime 1 followed by
    // lastUpdateTime 2 ends as 2. A null leaves the member at its default, and a null document
    // gives a default Condition.
    Condition got = json::Unmarshal<Condition>(c.in);
    EXPECT_EQ(json::Marshal(got), c.out);
    EXPECT_EQ(got.ips, c.ips);
    EXPECT_EQ(got.other_keys, c.other_keys);
  }
}

TEST(RecordDecodeTest, NullAbsentAndEmptyLists) {
  // For a plain vector null means empty, for an optional it means unset.
  Record r = json::Unmarshal<Record>(R"({"images":null,"maybe":null,"ports":[],"main":null})");
  EXPECT_TRUE(r.images.empty());
  EXPECT_FALSE(r.maybe.has_value());
  EXPECT_FALSE(r.main.has_value());
  // An empty object still sets main, to a Port with default values.
  r = json::Unmarshal<Record>(R"({"maybe":[],"main":{},"labels":{"b":"2","a":"1"}})");
  ASSERT_TRUE(r.maybe.has_value());
  EXPECT_TRUE(r.maybe->empty());
  ASSERT_TRUE(r.main.has_value());
  EXPECT_EQ(r.labels, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  // An absent key leaves the optional unset, the same as null does.
  r = json::Unmarshal<Record>("{}");
  EXPECT_FALSE(r.maybe.has_value());
}

TEST(RecordDecodeTest, WrongTypesAndMalformedTextThrow) {
  // Among the less obvious cases, 3000000000 is above the int32_t maximum of 2147483647, "warm" is
  // long enough for a temperature but does not end in C, and a second document after the first is
  // rejected as well.
  const char* cases[] = {
      R"({"text":5})",    R"({"count":"5"})",   R"({"ports":{}})",
      R"({"ports":[1]})", R"({"flag":"true"})", R"({"desired":3000000000})",
      R"({"big":-1})",    R"({"labels":[]})",   R"({"temperature":"warm"})",
      R"({"text":"a")",   R"({"text":"a"} {})", "[]",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    // Any exception type is accepted, since the errors have more than one source: the Celsius hook
    // throws std::invalid_argument of its own.
    EXPECT_ANY_THROW(json::Unmarshal<Record>(c));
  }
}

}  // namespace

/*
 * Turns manifest text into JSON values in two steps. SplitManifest cuts the text into raw pieces,
 * each marked as JSON or YAML; ForEachManifestDocument then parses the JSON pieces directly and
 * sends the YAML ones through YamlToJson, where yaml-cpp builds a node tree that Convert walks
 * recursively. Untagged plain scalars get their type in ResolvePlain, whose tests run in a fixed
 * order: words, dates, integers, floats, and string as the fallback. The whole text is split
 * before the first document is converted, so a bad separator anywhere fails before any document is
 * handed on.
 */
#include "client/yaml_to_json.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "util/text.h"

namespace client {
namespace detail {

std::vector<RawDocument> SplitManifest(std::string_view text) {
  std::vector<RawDocument> docs;
  // Byte order mark.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string_view head = text.substr(0, 4096);
  // The head is a prefix of the text, so this offset holds in both. Text that opens with more than
  // 4096 blank bytes is read as YAML even if a "{" follows.
  size_t first = head.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && head[first] == '{') {
    // A stream of JSON values.
    size_t pos = 0;
    while (true) {
      size_t next = text.find_first_not_of(" \t\r\n", pos);
      if (next == std::string_view::npos) break;
      size_t used = 0;
      // This parse serves only to find where the value ends; the piece is stored as text and
      // parsed again by ForEachManifestDocument.
      json::ParseFirst(text.substr(next), &used);
      docs.push_back({true, std::string(text.substr(next, used))});
      pos = next + used;
    }
    return docs;
  }
  std::string current;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    // Only the separator test sees the line without its carriage return; the document keeps the
    // line as it came.
    std::string_view l = line;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    // "--- # note" separates, while "--- a: 1" throws. So does "----", because the fourth dash
    // counts as text after the separator.
    if (l.substr(0, 3) == "---") {
      std::string_view rest = util::TrimSpace(l.substr(3));
      if (!rest.empty() && rest[0] != '#') {
        throw std::runtime_error("invalid Yaml document separator: " + std::string(rest));
      }
      // A leading "---" stores an empty document here; it converts to null and is skipped later.
      // The clear matters because a moved-from string has unspecified content.
      docs.push_back({false, std::move(current)});
      current.clear();
      continue;
    }
    current.append(line);
    current.push_back('\n');
  }
  docs.push_back({false, std::move(current)});
  return docs;
}

}  // namespace detail

namespace {

bool IsOneOf(const std::string& s, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (s == w) return true;
  }
  return false;
}

// Go's strconv.ParseInt(s, 0, 64) after "_" removal, as the YAML 1.1 resolver does.
bool ParseGoInt(const std::string& in, json::Value* out) {
  // On failure this returns false and leaves *out alone, so ResolvePlain can go on to its float
  // test.
  std::string s;
  for (char c : in) {
    if (c != '_') s.push_back(c);
  }
  if (s.empty()) return false;
  bool neg = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  int base = 10;
  // The length test keeps a lone "0" decimal. "0x1F" gives 31 and "0755" gives 493; "08" fails as
  // octal and then becomes the float 8.
  if (s.size() - i > 1 && s[i] == '0') {
    char p = s[i + 1];
    if (p == 'x' || p == 'X') {
      base = 16, i += 2;
    } else if (p == 'b' || p == 'B') {
      base = 2, i += 2;
    } else if (p == 'o' || p == 'O') {
      base = 8, i += 2;
    } else {
      base = 8, i += 1;
    }
  }
  if (i >= s.size()) return false;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    // Letters are turned into digits whatever the base, so this check is what rejects "a" in a
    // decimal number or "8" in an octal one.
    if (d >= base) return false;
    // The builtins return true on overflow. A number beyond 64 bits, such as 18446744073709551616,
    // is thus no integer and ends up as a double.
    if (__builtin_mul_overflow(v, static_cast<uint64_t>(base), &v) ||
        __builtin_add_overflow(v, static_cast<uint64_t>(d), &v)) {
      return false;
    }
  }
  if (neg) {
    // The magnitude 2^63 is valid only with a minus sign. It maps straight to INT64_MIN, since it
    // does not fit in an int64_t that could then be negated.
    if (v > static_cast<uint64_t>(INT64_MAX) + 1) return false;
    *out = json::Value(v == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                 : -static_cast<int64_t>(v));
  } else if (v <= static_cast<uint64_t>(INT64_MAX)) {
    *out = json::Value(static_cast<int64_t>(v));
  } else {
    *out = json::Value(static_cast<uint64_t>(v));
  }
  return true;
}

json::Value ResolvePlain(const std::string& s) {
  if (IsOneOf(s, {"", "~", "null", "Null", "NULL"})) return json::Value();
  if (IsOneOf(s, {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "true", "True", "TRUE"})) {
    return json::Value(true);
  }
  if (IsOneOf(s, {"n", "N", "no", "No", "NO", "off", "Off", "OFF", "false", "False", "FALSE"})) {
    return json::Value(false);
  }
  if (IsOneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF",
                  ".nan", ".NaN", ".NAN"})) {
    // JSON has no such numbers; Kubernetes tools fail on them the same way.
    throw std::runtime_error("json: unsupported value: " +
                             std::string(s.find("nan") != std::string::npos ||
                                                 s.find("NaN") != std::string::npos ||
                                                 s.find("NAN") != std::string::npos
                                             ? "NaN"
                                             : (s[0] == '-' ? "-Inf" : "+Inf")));
  }
  // The empty string has already returned as null, so there is a first character to read.
  char c = s[0];
  bool numeric_start = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
  if (!numeric_start) return json::Value(s);
  static const std::regex date(R"(^\d{4}-\d{1,2}-\d{1,2}$)");
  // Only a bare date matches: "2024-1-5" becomes "2024-01-05T00:00:00Z", while a date with a time
  // of day stays the string it was.
  if (std::regex_match(s, date)) {
    // A YAML 1.1 timestamp; the API machinery writes it back as an RFC 3339 time.
    int y = 0, m = 0, d = 0;
    std::sscanf(s.c_str(), "%d-%d-%d", &y, &m, &d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT00:00:00Z", y, m, d);
    return json::Value(std::string(buf));
  }
  json::Value v;
  if (c != '.' && ParseGoInt(s, &v)) return v;
  std::string plain;
  for (char ch : s) {
    if (ch != '_') plain.push_back(ch);
  }
  static const std::regex yaml_float(R"(^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$)");
  // Underscores are dropped unless the text begins with a dot: "1_0.5" gives 10.5, but ".1_0" does
  // not match and stays a string.
  if (std::regex_match(c == '.' ? s : plain, yaml_float)) {
    const std::string& t = c == '.' ? s : plain;
    errno = 0;
    double d = std::strtod(t.c_str(), nullptr);
    // strtod reports a value out of range through errno, hence the reset before the call. "1e999"
    // therefore stays a string instead of becoming infinity.
    if (errno == 0 && std::isfinite(d)) return json::Value(d);
  }
  return json::Value(s);
}

// JSON keys are strings, so a key is resolved first and then written as text: a plain key yes
// becomes "true" and 0x10 becomes "16", while a quoted "yes" stays "yes".
std::string KeyText(const json::Value& k) {
  switch (k.type()) {
    case json::Value::Type::kString:
      return k.as_string();
    case json::Value::Type::kNull:
      return "null";
    default:
      return k.Dump();
  }
}

json::Value Convert(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return json::Value();
    case YAML::NodeType::Scalar: {
      const std::string& tag = n.Tag();
      const std::string& s = n.Scalar();
      // yaml-cpp tags a quoted scalar "!" and a plain one "?". This check must come first, or a
      // quoted "123" or "no" would lose its string type.
      if (tag == "!" || tag == "tag:yaml.org,2002:str") return json::Value(s);  // quoted or !!str
      if (tag == "?" || tag.empty()) return ResolvePlain(s);
      // These tags do not force a type; the text alone decides, so !!int abc still gives the
      // string "abc".
      if (tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float" ||
          tag == "tag:yaml.org,2002:bool" || tag == "tag:yaml.org,2002:null") {
        return ResolvePlain(s);
      }
      return json::Value(s);
    }
    case YAML::NodeType::Sequence: {
      json::Value arr = json::Value::MakeArray();
      for (const auto& e : n) arr.Push(Convert(e));
      return arr;
    }
    case YAML::NodeType::Map: {
      json::Value obj = json::Value::MakeObject();
      for (const auto& kv : n) {
        json::Value key = kv.first.IsScalar() || kv.first.IsNull() ? Convert(kv.first)
                                                                   : json::Value(kv.first.Scalar());
        obj.Set(KeyText(key), Convert(kv.second));
      }
      return obj;
    }
  }
  return json::Value();
}

}  // namespace

json::Value YamlToJson(std::string_view yaml_document) {
  std::string_view trimmed = util::TrimSpace(yaml_document);
  if (trimmed.empty()) return json::Value();
  YAML::Node node;
  try {
    // Only the parsing is wrapped with the conversion prefix. Convert runs outside the try, so its
    // "unsupported value" error for .inf or .nan passes through unchanged.
    node = YAML::Load(std::string(yaml_document));
  } catch (const YAML::Exception& e) {
    throw std::runtime_error(std::string("error converting YAML to JSON: yaml: ") + e.what());
  }
  return Convert(node);
}

std::vector<json::Value> ManifestToJson(std::string_view text) {
  std::vector<json::Value> out;
  // The value belongs to the loop that calls this and is not used after the call, so it can be
  // moved out. If a later document throws, the values collected so far are lost with the vector.
  ForEachManifestDocument(text, [&](json::Value& v) { out.push_back(std::move(v)); });
  return out;
}

}  // namespace client

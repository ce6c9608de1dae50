#include "kube/yaml_to_json.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "kube/client.h"
#include "util/text.h"

namespace kube {
namespace {

// kubectl reads YAML in two steps: a YAML 1.1 decoder builds Go values (maps keyed by
// any scalar), then those become JSON. Both steps are mirrored here so that the values
// and the refusals are the same; GoValue is the value between the steps.
struct GoEntry;

struct GoValue {
  enum class Kind { kNil, kBool, kInt, kUint, kFloat, kString, kSeq, kMap };
  Kind kind = Kind::kNil;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string s;
  std::vector<GoValue> seq;
  std::vector<GoEntry> map;

  static GoValue Str(std::string v);
  static GoValue Float(double v);

  // The identity of a scalar key in a Go map, as one text: keys are equal exactly when
  // their identities are. Sets *never_equal for NaN, which equals no key, itself included.
  std::string KeyIdentity(bool* never_equal) const {
    *never_equal = false;
    switch (kind) {
      case Kind::kNil:
        return "n";
      case Kind::kBool:
        return b ? "b1" : "b0";
      case Kind::kInt:
        return "i" + std::to_string(i);
      case Kind::kUint:
        return "u" + std::to_string(u);
      case Kind::kFloat: {
        if (std::isnan(f)) {
          *never_equal = true;
          return "";
        }
        double z = f == 0 ? 0.0 : f;  // -0 == 0
        return "f" + std::string(reinterpret_cast<const char*>(&z), sizeof z);
      }
      case Kind::kString:
        return "s" + s;
      default:
        *never_equal = true;  // complex keys are refused before they get here
        return "";
    }
  }
};

// One key and value of a Go map.
struct GoEntry {
  GoEntry(GoValue k, GoValue v) : first(std::move(k)), second(std::move(v)) {}
  GoValue first;
  GoValue second;
};

// Defined here, where GoEntry is complete: they make and destroy GoValues.
GoValue GoValue::Str(std::string v) {
  GoValue g;
  g.kind = Kind::kString;
  g.s = std::move(v);
  return g;
}

GoValue GoValue::Float(double v) {
  GoValue g;
  g.kind = Kind::kFloat;
  g.f = v;
  return g;
}

using Kind = GoValue::Kind;

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";
const std::string kStrTag = "tag:yaml.org,2002:str";
const std::string kBinaryTag = "tag:yaml.org,2002:binary";
const std::string kNullTag = "tag:yaml.org,2002:null";
const std::string kBoolTag = "tag:yaml.org,2002:bool";
const std::string kIntTag = "tag:yaml.org,2002:int";
const std::string kFloatTag = "tag:yaml.org,2002:float";
const std::string kTimestampTag = "tag:yaml.org,2002:timestamp";
const std::string kMergeTag = "tag:yaml.org,2002:merge";

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("error converting YAML to JSON: " + what);
}

// "!!int" for "tag:yaml.org,2002:int".
std::string ShortTag(const std::string& tag) {
  if (tag.rfind(kTagPrefix, 0) == 0) return "!!" + tag.substr(kTagPrefix.size());
  return tag;
}

// Go's strconv.FormatFloat(v, 'g', -1, bits).
std::string FormatFloatG(double v, bool float32) {
  char buf[64];
  auto res = float32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v),
                                     std::chars_format::scientific)
                     : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);  // "-1.2345679e+08"
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  int exp = std::atoi(sci.c_str() + e + 1);
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 6) {  // precision 6 decides, as for the shortest form
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += fmt::format("e{}{:02d}", exp < 0 ? '-' : '+', std::abs(exp));
    return out;
  }
  if (exp < 0) {
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(exp) + 1) + "." +
           digits.substr(static_cast<size_t>(exp) + 1);
  }
  return out;
}

// Go's %#v of a decoded value, for the texts of refusals. `nested` values are inside a
// []interface {} or map, where a nil prints as "interface {}(nil)".
std::string GoSyntax(const GoValue& v, bool nested = false) {
  switch (v.kind) {
    case Kind::kNil:
      return nested ? "interface {}(nil)" : "<nil>";
    case Kind::kBool:
      return v.b ? "true" : "false";
    case Kind::kInt:
      return std::to_string(v.i);
    case Kind::kUint:
      return fmt::format("0x{:x}", v.u);
    case Kind::kFloat:
      return FormatFloatG(v.f, false);
    case Kind::kString:
      return util::GoQuote(v.s);
    case Kind::kSeq: {
      std::string out = "[]interface {}{";
      for (size_t k = 0; k < v.seq.size(); ++k) {
        if (k) out += ", ";
        out += GoSyntax(v.seq[k], true);
      }
      return out + "}";
    }
    case Kind::kMap: {
      // fmt prints map entries sorted by key.
      std::vector<const GoEntry*> entries;
      for (const auto& e : v.map) entries.push_back(&e);
      std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
        const GoValue &x = a->first, &y = b->first;
        if (x.kind != y.kind) return x.kind < y.kind;
        switch (x.kind) {
          case Kind::kBool:
            return x.b < y.b;
          case Kind::kInt:
            return x.i < y.i;
          case Kind::kUint:
            return x.u < y.u;
          case Kind::kFloat:
            return x.f < y.f;
          case Kind::kString:
            return x.s < y.s;
          default:
            return false;
        }
      });
      std::string out = "map[interface {}]interface {}{";
      for (size_t k = 0; k < entries.size(); ++k) {
        if (k) out += ", ";
        out += GoSyntax(entries[k]->first, true) + ":" + GoSyntax(entries[k]->second, true);
      }
      return out + "}";
    }
  }
  return "";
}

// Go's strconv.ParseInt(s, 0, 64) / ParseUint(s, 0, 64): sign (ParseInt only), then an
// optional 0x/0o/0b/0 prefix. Sets *as_uint for values above int64 that ParseUint reads.
bool ParseGoInteger(const std::string& s, GoValue* out) {
  if (s.empty()) return false;
  bool neg = false, sign = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    sign = true;
    i = 1;
  }
  int base = 10;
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
    char c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : 99;
    if (d >= base) return false;
    if (__builtin_mul_overflow(v, static_cast<uint64_t>(base), &v) ||
        __builtin_add_overflow(v, static_cast<uint64_t>(d), &v)) {
      return false;
    }
  }
  constexpr uint64_t kMaxInt = static_cast<uint64_t>(INT64_MAX);
  if (neg) {
    if (v > kMaxInt + 1) return false;
    out->kind = Kind::kInt;
    out->i = v == kMaxInt + 1 ? INT64_MIN : -static_cast<int64_t>(v);
  } else if (v <= kMaxInt) {
    out->kind = Kind::kInt;
    out->i = static_cast<int64_t>(v);
  } else {
    if (sign) return false;  // ParseUint takes no sign
    out->kind = Kind::kUint;
    out->u = v;
  }
  return true;
}

// Go's strconv.ParseFloat(s, 64): an overflow is an error, an underflow is not.
bool ParseGoFloat(const std::string& s, double* out) {
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || std::isinf(d)) return false;
  *out = d;
  return true;
}

// The YAML 1.1 timestamp forms the decoder recognises (date, date and time).
bool LooksLikeTimestamp(const std::string& s) {
  static const std::regex ts(
      R"(^\d{4}-\d{1,2}-\d{1,2}(([Tt]|[ \t]+)\d{1,2}:\d{1,2}:\d{1,2}(\.\d*)?([ \t]*(Z|[-+]\d{1,2}(:\d{2})?))?)?$)");
  return std::regex_match(s, ts);
}

bool IsOneOf(const std::string& s, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return s == w; });
}

// The YAML 1.1 resolution of a plain (or explicitly tagged) scalar: returns the value
// and sets *rtag to the tag it resolved to.
GoValue ResolveScalar(const std::string& tag, const std::string& in, std::string* rtag) {
  *rtag = kStrTag;
  char first = in.empty() ? 'N' : in[0];
  bool hinted = in.empty() ||
                std::string_view("+-0123456789yYnNtTfFoO~.").find(first) != std::string_view::npos;
  if (!hinted || tag == kStrTag || tag == kBinaryTag) return GoValue::Str(in);
  GoValue v;
  if (IsOneOf(in, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) {
    *rtag = kBoolTag;
    v.kind = Kind::kBool;
    v.b = true;
    return v;
  }
  if (IsOneOf(in, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) {
    *rtag = kBoolTag;
    v.kind = Kind::kBool;
    return v;
  }
  if (IsOneOf(in, {"", "~", "null", "Null", "NULL"})) {
    *rtag = kNullTag;
    return v;
  }
  if (IsOneOf(in, {".nan", ".NaN", ".NAN"})) {
    *rtag = kFloatTag;
    return GoValue::Float(std::nan(""));
  }
  if (IsOneOf(in, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) {
    *rtag = kFloatTag;
    return GoValue::Float(HUGE_VAL);
  }
  if (IsOneOf(in, {"-.inf", "-.Inf", "-.INF"})) {
    *rtag = kFloatTag;
    return GoValue::Float(-HUGE_VAL);
  }
  if (first == '.') {
    double d;
    if (ParseGoFloat(in, &d)) {
      *rtag = kFloatTag;
      return GoValue::Float(d);
    }
    return GoValue::Str(in);
  }
  bool numeric = first == '+' || first == '-' || (first >= '0' && first <= '9');
  if (!numeric) return GoValue::Str(in);
  if ((tag.empty() || tag == kTimestampTag) && LooksLikeTimestamp(in)) {
    *rtag = kTimestampTag;  // kept as its text, as the decoder does for generic values
    return GoValue::Str(in);
  }
  std::string plain = in;
  plain.erase(std::remove(plain.begin(), plain.end(), '_'), plain.end());
  if (ParseGoInteger(plain, &v)) {
    *rtag = kIntTag;
    return v;
  }
  static const std::regex yaml_float(R"(^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$)");
  double d;
  if (std::regex_match(plain, yaml_float) && ParseGoFloat(plain, &d)) {
    *rtag = kFloatTag;
    return GoValue::Float(d);
  }
  return GoValue::Str(in);
}

std::string DecodeBase64(const std::string& in) {
  std::string clean;
  for (char c : in) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean.push_back(c);
  }
  std::string out(clean.size() / 4 * 3 + 3, '\0');
  int n = clean.size() % 4 == 0
              ? EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()),
                                static_cast<int>(clean.size()))
              : -1;
  if (n < 0) Fail("yaml: !!binary value contains invalid base64 data");
  size_t pad = 0;
  if (!clean.empty() && clean.back() == '=') ++pad;
  if (clean.size() > 1 && clean[clean.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

GoValue DecodeScalar(const std::string& tag, const std::string& text) {
  // yaml-cpp tags quoted scalars "!" and plain ones "?".
  if (tag == "!" || tag == kStrTag) return GoValue::Str(text);
  if (tag == kBinaryTag) return GoValue::Str(DecodeBase64(text));
  bool plain = tag == "?" || tag.empty();
  if (!plain && !IsOneOf(tag, {kNullTag.c_str(), kBoolTag.c_str(), kIntTag.c_str(),
                               kFloatTag.c_str(), kTimestampTag.c_str()})) {
    return GoValue::Str(text);  // an application tag: the text as it stands
  }
  std::string want = plain ? "" : tag;
  std::string rtag;
  GoValue v = ResolveScalar(want, text, &rtag);
  if (want.empty() || want == rtag) return v;
  if (want == kFloatTag && rtag == kIntTag) return GoValue::Float(static_cast<double>(v.i));
  Fail(fmt::format("yaml: cannot decode {} `{}` as a {}", ShortTag(rtag), text, ShortTag(want)));
}

bool IsMergeKey(const YAML::Node& k) {
  return k.IsScalar() && k.Scalar() == "<<" && (k.Tag() == "?" || k.Tag() == kMergeTag);
}

// The first step over one document. An alias is the very node of its anchor (yaml-cpp
// shares it), so a few hundred bytes of nested aliases stand for billions of nodes once
// decoded. Like kubectl's YAML reader, decoding stops once aliases make up too much of
// what was decoded: more than 100 aliased nodes among more than 1000, at a ratio allowed
// to fall from 0.99 (up to 400,000 nodes) to 0.10 (from 4,000,000). That also ends an
// anchor that contains itself.
class Decoder {
 public:
  GoValue Decode(const YAML::Node& n) {
    bool alias = Count(n);
    alias_depth_ += alias;
    GoValue v = DecodeNode(n);
    alias_depth_ -= alias;
    return v;
  }

 private:
  // Where each key of a map being built sits in its entries, so that a key set again
  // replaces its value in constant time.
  using KeyIndex = std::unordered_map<std::string, size_t>;

  static constexpr size_t kAliasRatioRangeLow = 400000;
  static constexpr size_t kAliasRatioRangeHigh = 4000000;

  static double AllowedAliasRatio(size_t decoded) {
    if (decoded <= kAliasRatioRangeLow) return 0.99;
    if (decoded >= kAliasRatioRangeHigh) return 0.10;
    return 0.99 - 0.89 * static_cast<double>(decoded - kAliasRatioRangeLow) /
                      static_cast<double>(kAliasRatioRangeHigh - kAliasRatioRangeLow);
  }

  // Counts `n` as decoded (and as aliased inside an alias); true when `n` was decoded
  // before, i.e. it is reached through an alias. Nodes are told apart by their place in
  // the text and their type (a map and its first key start at the same byte).
  bool Count(const YAML::Node& n) {
    ++decoded_;
    if (alias_depth_ > 0) ++aliased_;
    if (aliased_ > 100 && decoded_ > 1000 &&
        static_cast<double>(aliased_) / static_cast<double>(decoded_) >
            AllowedAliasRatio(decoded_)) {
      Fail("yaml: document contains excessive aliasing");
    }
    if (!n.IsDefined()) return false;
    uint64_t place = (static_cast<uint64_t>(n.Mark().pos) << 3) | static_cast<uint64_t>(n.Type());
    return !seen_.insert(place).second;
  }

  // Sets a key as assigning into a Go map does: a key that is there keeps its place and
  // takes the new value.
  static void Set(GoValue& map, KeyIndex& index, GoValue key, GoValue value) {
    bool never_equal = false;
    std::string id = key.KeyIdentity(&never_equal);
    if (!never_equal) {
      auto [it, added] = index.try_emplace(std::move(id), map.map.size());
      if (!added) {
        map.map[it->second].second = std::move(value);
        return;
      }
    }
    map.map.emplace_back(std::move(key), std::move(value));
  }

  // A merged map ("<<") is decoded again for every map that merges it: counted as a node.
  void MergeInto(const YAML::Node& m, GoValue& out, KeyIndex& index) {
    bool alias = Count(m);
    alias_depth_ += alias;
    MapInto(m, out, index);
    alias_depth_ -= alias;
  }

  // The entries of mapping `n` into `out`, in order: a later key replaces an earlier one,
  // and "<<" merges the referenced map(s) at its position (of a list of maps, the first
  // one wins).
  void MapInto(const YAML::Node& n, GoValue& out, KeyIndex& index) {
    for (const auto& kv : n) {
      if (IsMergeKey(kv.first)) {
        const YAML::Node& m = kv.second;
        if (m.IsMap()) {
          MergeInto(m, out, index);
        } else if (m.IsSequence() &&
                   std::all_of(m.begin(), m.end(), [](const YAML::Node& e) { return e.IsMap(); })) {
          std::vector<YAML::Node> maps(m.begin(), m.end());
          for (size_t k = maps.size(); k-- > 0;) MergeInto(maps[k], out, index);
        } else {
          Fail("yaml: map merge requires map or sequence of maps as the value");
        }
        continue;
      }
      GoValue key = Decode(kv.first);
      if (key.kind == Kind::kSeq || key.kind == Kind::kMap) {
        Fail("yaml: invalid map key: " + GoSyntax(key));
      }
      Set(out, index, std::move(key), Decode(kv.second));
    }
  }

  GoValue DecodeNode(const YAML::Node& n) {
    GoValue v;
    switch (n.Type()) {
      case YAML::NodeType::Null:
      case YAML::NodeType::Undefined:
        return DecodeScalar(n.Tag(), "");  // an empty value, perhaps with a tag
      case YAML::NodeType::Scalar:
        return DecodeScalar(n.Tag(), n.Scalar());
      case YAML::NodeType::Sequence:
        v.kind = Kind::kSeq;
        for (const auto& e : n) v.seq.push_back(Decode(e));
        return v;
      case YAML::NodeType::Map: {
        v.kind = Kind::kMap;
        KeyIndex index;
        MapInto(n, v, index);
        return v;
      }
    }
    return v;
  }

  size_t decoded_ = 0;
  size_t aliased_ = 0;
  int alias_depth_ = 0;
  std::unordered_set<uint64_t> seen_;
};

// The second step: Go values to JSON. Keys become strings (numbers and booleans as the
// YAML library prints them); a null or unsigned key is refused; NaN and infinities
// cannot be written.
json::Value ToJson(const GoValue& v, std::string* unsupported) {
  switch (v.kind) {
    case Kind::kNil:
      return json::Value();
    case Kind::kBool:
      return json::Value(v.b);
    case Kind::kInt:
      return json::Value(v.i);
    case Kind::kUint:
      // Read back by the API machinery as a float: beyond int64 only floats remain.
      return json::Value(static_cast<double>(v.u));
    case Kind::kFloat:
      if (!std::isfinite(v.f) && unsupported->empty()) {
        *unsupported = std::isnan(v.f) ? "NaN" : (v.f > 0 ? "+Inf" : "-Inf");
      }
      return json::Value(v.f);
    case Kind::kString:
      return json::Value(v.s);
    case Kind::kSeq: {
      json::Value arr = json::Value::MakeArray();
      for (const auto& e : v.seq) arr.Push(ToJson(e, unsupported));
      return arr;
    }
    case Kind::kMap: {
      json::Value obj = json::Value::MakeObject();
      json::Value::Object& members = obj.as_object();
      // Keys of different types may read the same ("1" and 1): the later value wins, in
      // the place of the first, as setting a member does. Indexed: maps may be large.
      std::unordered_map<std::string, size_t> index;
      index.reserve(v.map.size());
      for (const auto& [k, val] : v.map) {
        std::string key;
        switch (k.kind) {
          case Kind::kString:
            key = k.s;
            break;
          case Kind::kInt:
            key = std::to_string(k.i);
            break;
          case Kind::kBool:
            key = k.b ? "true" : "false";
            break;
          case Kind::kFloat:
            key = std::isnan(k.f)   ? ".nan"
                  : std::isinf(k.f) ? (k.f > 0 ? ".inf" : "-.inf")
                                    : FormatFloatG(k.f, true);
            break;
          default:
            Fail(fmt::format("unsupported map key of type: {}, key: {}, value: {}",
                             k.kind == Kind::kNil ? "%!s(<nil>)" : "uint64", GoSyntax(k),
                             GoSyntax(val)));
        }
        json::Value converted = ToJson(val, unsupported);
        auto [at, added] = index.try_emplace(key, members.size());
        if (added) {
          members.emplace_back(std::move(key), std::move(converted));
        } else {
          members[at->second].second = std::move(converted);
        }
      }
      return obj;
    }
  }
  return json::Value();
}

}  // namespace

json::Value YamlToJson(std::string_view yaml_document) {
  if (util::TrimSpace(yaml_document).empty()) return json::Value();
  YAML::Node node;
  try {
    node = YAML::Load(std::string(yaml_document));
  } catch (const YAML::Exception& e) {
    Fail(std::string("yaml: ") + e.what());
  }
  return YamlToJson(node);
}

json::Value YamlToJson(const YAML::Node& node) {
  GoValue v = Decoder().Decode(node);
  std::string unsupported;
  json::Value out = ToJson(v, &unsupported);
  if (!unsupported.empty()) Fail("json: unsupported value: " + unsupported);
  return out;
}

ManifestReader::ManifestReader(std::string_view text) : text_(text) {
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);  // byte order mark
  std::string_view head = text_.substr(0, 4096);
  size_t first = head.find_first_not_of(" \t\r\n");
  json_ = first != std::string_view::npos && head[first] == '{';
}

std::optional<json::Value> ManifestReader::Next() {
  while (true) {
    std::optional<json::Value> doc = json_ ? NextJson() : NextYaml();
    if (!doc || !doc->is_null()) return doc;
  }
}

std::optional<json::Value> ManifestReader::NextJson() {
  size_t next = text_.find_first_not_of(" \t\r\n", pos_);
  if (next == std::string_view::npos) {
    pos_ = text_.size();
    return std::nullopt;
  }
  size_t used = 0;
  json::Value v = json::ParseFirst(text_.substr(next), &used);
  pos_ = next + used;
  return v;
}

std::optional<json::Value> ManifestReader::NextYaml() {
  std::string doc;
  bool any = false;
  while (pos_ < text_.size()) {
    size_t nl = text_.find('\n', pos_);
    size_t end = nl == std::string_view::npos ? text_.size() : nl + 1;
    std::string_view line = text_.substr(pos_, end - pos_);
    pos_ = end;
    if (line.substr(0, 3) == "---") {
      // Only a comment may follow a separator; checked before the document it ends is
      // handed out, as kubectl's reader does.
      std::string_view rest = util::TrimSpace(line.substr(3));
      if (!rest.empty() && rest[0] != '#') {
        throw std::runtime_error("invalid Yaml document separator: " + std::string(rest));
      }
      if (!doc.empty()) return YamlToJson(doc);
      continue;
    }
    doc.append(line);
    any = true;
  }
  if (!any || doc.empty()) return std::nullopt;
  return YamlToJson(doc);
}

std::vector<json::Value> ManifestToJson(std::string_view text) {
  std::vector<json::Value> out;
  ForEachManifestDocument(text, [&](json::Value& v) { out.push_back(std::move(v)); });
  return out;
}

}  // namespace kube

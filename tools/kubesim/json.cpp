/*
 * Builds, searches, writes and parses JSON values held as a tree. Numbers stay as their source
 * text and object members keep the order in which they were added, so a parsed value is written
 * back with the same digits and key order. Lookups rest on Find, a linear scan that yields null
 * for a non-object, which lets At walk a path without checking types. ParseJson runs the recursive
 * Parser over the text, and Dump is the way back, appending everything to one string.
 */
#include "json.h"

#include <cctype>
#include <cstdio>

namespace ksim {

Json Json::Bool(bool b) {
  Json j;
  j.type_ = Type::kBool;
  j.b_ = b;
  return j;
}
// The text is not checked, and DumpTo writes it without quotes, so callers must pass valid JSON
// number text.
Json Json::Number(std::string text) {
  Json j;
  j.type_ = Type::kNumber;
  j.text_ = std::move(text);
  return j;
}
Json Json::Int(int64_t v) { return Number(std::to_string(v)); }
Json Json::Str(std::string s) {
  Json j;
  j.type_ = Type::kString;
  j.text_ = std::move(s);
  return j;
}
Json Json::Array() {
  Json j;
  j.type_ = Type::kArray;
  return j;
}
Json Json::Object() {
  Json j;
  j.type_ = Type::kObject;
  return j;
}
Json Json::Array(std::initializer_list<Json> items) {
  Json j = Array();
  j.items_.assign(items.begin(), items.end());
  return j;
}
// Goes through operator[], so a repeated key keeps its first position and takes the last value.
Json Json::Object(std::initializer_list<std::pair<std::string_view, Json>> members) {
  Json j = Object();
  for (const auto& [k, v] : members) j[k] = v;
  return j;
}

// Gives dflt for anything but a number, and also when the text does not fit 64 bits. A fraction is
// cut off: "12.7" gives 12.
int64_t Json::AsInt(int64_t dflt) const {
  if (type_ != Type::kNumber) return dflt;
  try {
    return std::stoll(text_);
  } catch (...) {
    return dflt;
  }
}

const Json* Json::Find(std::string_view key) const {
  if (type_ != Type::kObject) return nullptr;
  for (const auto& [k, v] : members_) {
    if (k == key) return &v;
  }
  return nullptr;
}
Json* Json::Find(std::string_view key) {
  // Casting const away is allowed because this overload is only called on a non-const object.
  return const_cast<Json*>(static_cast<const Json*>(this)->Find(key));
}
// Writing access that creates what is absent, so j["a"]["b"] = v works on a null j. A value that
// is not an object is replaced by an empty one, and its old content is lost. Use Find to look
// without changing.
Json& Json::operator[](std::string_view key) {
  if (type_ != Type::kObject) {
    *this = Object();
  }
  if (Json* j = Find(key)) return *j;
  members_.emplace_back(std::string(key), Json());
  return members_.back().second;
}
bool Json::Erase(std::string_view key) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->first == key) {
      members_.erase(it);
      return true;
    }
  }
  return false;
}
// Follows one key per dot: "metadata.name" finds "metadata", then "name" inside it. A missing step
// makes cur null and ends the loop. Keys that contain a dot themselves cannot be reached this way,
// and arrays are not indexed.
const Json* Json::At(std::string_view dotted) const {
  const Json* cur = this;
  while (cur) {
    size_t dot = dotted.find('.');
    cur = cur->Find(dotted.substr(0, dot));
    if (dot == std::string_view::npos) break;
    dotted.remove_prefix(dot + 1);
  }
  return cur;
}
// A missing value and one that is not a string both give "", so the number 5 yields "" here, while
// ScalarText yields "5".
std::string Json::GetString(std::string_view dotted) const {
  const Json* j = At(dotted);
  return j && j->IsString() ? j->str() : std::string();
}

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  // The unsigned type matters: as signed char, UTF-8 bytes from 0x80 up could be negative and fall
  // into the control character branch below.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      // '<', '>' and '&' need no escape in JSON; Go's encoding/json escapes them by default in
      // this same form.
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}
// Accepts a null pointer, so the result of Find or At can be passed in directly. Null, arrays and
// objects give "".
std::string ScalarText(const Json* j) {
  if (!j) return "";
  if (j->IsString() || j->IsNumber()) return j->str();
  if (j->IsBool()) return j->boolean() ? "true" : "false";
  return "";
}

std::string Quoted(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

// Writes compact JSON without spaces. Nested values append to the same string, so no level builds
// a copy of its own.
void Json::DumpTo(std::string& out) const {
  switch (type_) {
    case Type::kNull:
      out += "null";
      break;
    case Type::kBool:
      out += b_ ? "true" : "false";
      break;
    case Type::kNumber:
      out += text_;
      break;
    case Type::kString:
      AppendQuoted(out, text_);
      break;
    case Type::kArray: {
      out.push_back('[');
      bool first = true;
      for (const auto& v : items_) {
        if (!first) out.push_back(',');
        first = false;
        v.DumpTo(out);
      }
      out.push_back(']');
      break;
    }
    case Type::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, v] : members_) {
        if (!first) out.push_back(',');
        first = false;
        AppendQuoted(out, k);
        out.push_back(':');
        v.DumpTo(out);
      }
      out.push_back('}');
      break;
    }
  }
}
std::string Json::Dump() const {
  std::string out;
  DumpTo(out);
  return out;
}

namespace {

// Recursive descent in one pass. p_ is the offset of the next unread byte, and each helper leaves
// it just behind what it consumed. The text is only viewed, so it must outlive the parser. Errors
// leave through Fail, which adds the current offset.
class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}
  Json Value(int depth) {
    // Bounds the recursion, so deeply nested input ends in a JsonError rather than an exhausted
    // stack. The top value has depth 0, so 200 levels around a scalar still pass.
    if (depth > 200) Fail("nesting too deep");
    Ws();
    if (p_ >= t_.size()) Fail("unexpected end of JSON input");
    char c = t_[p_];
    if (c == '{') {
      ++p_;
      Json o = Json::Object();
      Ws();
      // The empty object is handled before the loop, because inside it a key is required: {"a":1,}
      // fails at the closing brace.
      if (Peek() == '}') {
        ++p_;
        return o;
      }
      for (;;) {
        Ws();
        if (Peek() != '"') Fail("expected string key");
        std::string k = String();
        Ws();
        if (Peek() != ':') Fail("expected ':'");
        ++p_;
        Json v = Value(depth + 1);
        // For a duplicate key the last value wins in the first one's place: {"a":1,"b":2,"a":3}
        // gives a=3, then b=2.
        if (Json* old = o.Find(k)) {
          *old = std::move(v);
        } else {
          o.members().emplace_back(std::move(k), std::move(v));
        }
        Ws();
        if (Peek() == ',') {
          ++p_;
          continue;
        }
        if (Peek() == '}') {
          ++p_;
          return o;
        }
        Fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      ++p_;
      Json a = Json::Array();
      Ws();
      if (Peek() == ']') {
        ++p_;
        return a;
      }
      for (;;) {
        // Whitespace before the element is skipped by Value itself. In [1,] it meets ']' where a
        // value must start, and fails.
        a.Push(Value(depth + 1));
        Ws();
        if (Peek() == ',') {
          ++p_;
          continue;
        }
        if (Peek() == ']') {
          ++p_;
          return a;
        }
        Fail("expected ',' or ']'");
      }
    }
    if (c == '"') return Json::Str(String());
    if (t_.substr(p_, 4) == "true") {
      p_ += 4;
      return Json::Bool(true);
    }
    if (t_.substr(p_, 5) == "false") {
      p_ += 5;
      return Json::Bool(false);
    }
    if (t_.substr(p_, 4) == "null") {
      p_ += 4;
      return Json();
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t s = p_;
      ++p_;
      while (p_ < t_.size() && (std::isdigit(static_cast<unsigned char>(t_[p_])) || t_[p_] == '.' ||
                                t_[p_] == 'e' || t_[p_] == 'E' || t_[p_] == '+' || t_[p_] == '-')) {
        ++p_;
      }
      // Kept as text, so 1.10 or an integer beyond 64 bits is written back unchanged.
      return Json::Number(std::string(t_.substr(s, p_ - s)));
    }
    Fail(std::string("invalid character '") + c + "' looking for beginning of value");
    return Json();
  }
  size_t pos() const { return p_; }
  void Ws() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\n' || t_[p_] == '\r' || t_[p_] == '\t'))
      ++p_;
  }

 private:
  // At the end of the text '\0' equals none of the characters the callers look for, so truncated
  // input reaches their Fail instead of a read past the end.
  char Peek() const { return p_ < t_.size() ? t_[p_] : '\0'; }
  [[noreturn]] void Fail(const std::string& why) {
    throw JsonError(why + " at offset " + std::to_string(p_));
  }
  // Writes one code point as one to four UTF-8 bytes. U+00E9 takes the second branch: 0xC0 | 3 is
  // C3 and 0x80 | 0x29 is A9.
  static void Utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  // Starts just after the 'u' and consumes four digits of either case. The length is checked once
  // up front, so the loop can index freely; "00e9" gives 0xE9.
  uint32_t Hex4() {
    if (p_ + 4 > t_.size()) Fail("bad \\u escape");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = t_[p_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v |= c - 'A' + 10;
      else
        Fail("bad \\u escape");
    }
    return v;
  }
  // Must be called with p_ on the opening quote and returns with p_ behind the closing one. Bytes
  // other than escapes are copied as they are. It serves both keys and values.
  std::string String() {
    ++p_;  // opening quote
    std::string out;
    for (;;) {
      if (p_ >= t_.size()) Fail("unexpected end of JSON input");
      char c = t_[p_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (p_ >= t_.size()) Fail("unexpected end of JSON input");
      char e = t_[p_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          uint32_t cp = Hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && t_.substr(p_, 2) == "\\u") {
            p_ += 2;
            uint32_t lo = Hex4();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          Utf8(out, cp);
          break;
        }
        default:
          Fail("invalid escape");
      }
    }
  }
  std::string_view t_;
  size_t p_ = 0;
};

}  // namespace

// Without pos the text must hold exactly one value, with whitespace allowed around it. With pos,
// reading stops after the first value and the whitespace behind it, and the caller goes on from
// there: for {"a":1} {"b":2} it is set to 8.
Json ParseJson(std::string_view text, size_t* pos) {
  Parser p(text);
  Json v = p.Value(0);
  p.Ws();
  if (pos) {
    *pos = p.pos();
  } else if (p.pos() != text.size()) {
    throw JsonError("invalid character after top-level value at offset " + std::to_string(p.pos()));
  }
  return v;
}

std::string GoQuote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

}  // namespace ksim

// Request bodies read as Go's encoding/json reads them into a struct, over the record's
// field table (json/record.h), because the console's users see the decoder's wording in
// answers:
//
//   ResultCluster rc = json::DecodeGoBody<ResultCluster>(body, "controllers.ResultCluster");
//
// Rules: a syntax error throws GoBodyError with the parser's Go wording ("unexpected end of
// JSON input" for nothing at all); null gives the zero record; a value that is no object
// throws "json: cannot unmarshal <type> into Go value of type <go_type>". Keys match a
// field's name exactly or, failing that, ignoring case; unknown keys are skipped; null
// leaves a member as it was (a []string member becomes empty); later keys win. A member of
// the wrong type keeps its value and the first such error ("json: cannot unmarshal <type>
// into Go struct field <Struct>.<name> of type <go type>", a fraction or an exponent shown
// with the number) is thrown once the whole object has been read.
//
// Members: std::string, int64_t ("int"), bool, std::vector<std::string> and leaf types of
// other layers, which plug in with two functions found by argument-dependent lookup:
//   const char* GoBodyType(json::Tag<T>);                        // "time.Time"
//   GoBodyResult GoBodyDecode(const json::Value& v, T& out);     // v is never null
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "json/record.h"
#include "json/value.h"
#include "util/text.h"

namespace json {

class GoBodyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a leaf hook made of a value: taken, of the wrong JSON type (the decoder words the
// error), or refused with its own text.
struct GoBodyResult {
  enum Kind { kTaken, kWrongType, kRefused } kind = kTaken;
  std::string text;  // kRefused only
};

namespace go_body_detail {

// Go's wording of the value in a type error: a number that is no integer shows itself.
inline std::string ValueWording(const Value& v) {
  std::string kind = GoTypeName(v);
  if (v.type() == Value::Type::kDouble) kind += " " + Value(v).Dump();
  return kind;
}

template <class M>
const char* GoType() {
  if constexpr (std::is_same_v<M, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<M, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<M, int64_t>) {
    return "int";
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    return "[]string";
  } else {
    return GoBodyType(Tag<M>{});
  }
}

// Decodes a non-null `v` into `out`; false when `v` has the wrong type for it. `refused`
// gets a leaf hook's own error text.
template <class M>
bool DecodeMember(const Value& v, M& out, std::string* refused) {
  if constexpr (std::is_same_v<M, std::string>) {
    if (!v.is_string()) return false;
    out = v.as_string();
  } else if constexpr (std::is_same_v<M, bool>) {
    if (!v.is_bool()) return false;
    out = v.as_bool();
  } else if constexpr (std::is_same_v<M, int64_t>) {
    bool integral =
        v.type() == Value::Type::kInt || (v.type() == Value::Type::kUint && v.as_int() >= 0);
    if (!integral) return false;
    out = v.as_int();
  } else {
    GoBodyResult r = GoBodyDecode(v, out);
    if (r.kind == GoBodyResult::kWrongType) return false;
    if (r.kind == GoBodyResult::kRefused) *refused = std::move(r.text);
  }
  return true;
}

class Decoder {
 public:
  explicit Decoder(std::string_view go_type) {
    size_t dot = go_type.rfind('.');
    struct_name_ = dot == std::string_view::npos ? go_type : go_type.substr(dot + 1);
  }

  template <class M>
  void Member(const Value& v, std::string_view name, M& out) {
    if (v.is_null()) {
      if constexpr (std::is_same_v<M, std::vector<std::string>>) out.clear();
      return;
    }
    if constexpr (std::is_same_v<M, std::vector<std::string>>) {
      if (!v.is_array()) return TypeError(v, name, GoType<M>());
      out.clear();
      for (const Value& e : v.as_array()) {
        std::string s;
        Member(e, name, s);
        out.push_back(std::move(s));
      }
    } else {
      std::string refused;
      if (!DecodeMember(v, out, &refused)) return TypeError(v, name, GoType<M>());
      if (!refused.empty() && first_error_.empty()) first_error_ = std::move(refused);
    }
  }

  const std::string& first_error() const { return first_error_; }

 private:
  void TypeError(const Value& v, std::string_view name, const char* go_type) {
    if (!first_error_.empty()) return;
    first_error_ = "json: cannot unmarshal " + ValueWording(v) + " into Go struct field " +
                   std::string(struct_name_) + "." + std::string(name) + " of type " + go_type;
  }

  std::string_view struct_name_;
  std::string first_error_;
};

// Calls f(field) for the field whose name matches `key` (exactly first, then ignoring case).
template <class T, class F>
bool WithField(std::string_view key, F&& f) {
  bool found = false;
  auto try_exact = [&](const auto& field) {
    if (!found && field.name == key) {
      found = true;
      f(field);
    }
  };
  std::apply([&](const auto&... fs) { (try_exact(fs), ...); }, kFieldsOf<T>);
  if (found) return true;
  auto try_folded = [&](const auto& field) {
    if (!found && util::IEquals(field.name, key)) {
      found = true;
      f(field);
    }
  };
  std::apply([&](const auto&... fs) { (try_folded(fs), ...); }, kFieldsOf<T>);
  return found;
}

}  // namespace go_body_detail

// Decodes into `out`, whose members keep what was read when a type error is thrown.
template <IsRecord T>
void DecodeGoBody(std::string_view body, std::string_view go_type, T& out) {
  std::string parse_error;
  std::optional<Value> v = TryParse(body, &parse_error);
  if (!v) throw GoBodyError(parse_error.empty() ? "unexpected end of JSON input" : parse_error);
  if (v->is_null()) return;
  if (!v->is_object()) {
    throw GoBodyError(std::string("json: cannot unmarshal ") + GoTypeName(*v) +
                      " into Go value of type " + std::string(go_type));
  }
  go_body_detail::Decoder d(go_type);
  for (const auto& [key, val] : v->as_object()) {
    go_body_detail::WithField<T>(
        key, [&](const auto& field) { d.Member(val, field.name, out.*(field.member)); });
  }
  if (!d.first_error().empty()) throw GoBodyError(d.first_error());
}

template <IsRecord T>
T DecodeGoBody(std::string_view body, std::string_view go_type) {
  T out{};
  DecodeGoBody(body, go_type, out);
  return out;
}

}  // namespace json

// A small JSON document model for request bodies, raw Kubernetes objects and answers
// that are easier to build as a tree. Objects keep their members in insertion order
// (Go structs and raw objects keep theirs); use SortKeys() for Go maps.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace json {

class Writer;

class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Value {
 public:
  enum class Type { kNull, kBool, kInt, kUint, kDouble, kString, kArray, kObject };
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : v_(v) {}
  Value(int v) : v_(int64_t{v}) {}
  Value(int64_t v) : v_(v) {}
  Value(uint64_t v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(Array v) : v_(std::move(v)) {}
  Value(Object v) : v_(std::move(v)) {}

  static Value MakeObject() { return Value(Object{}); }
  static Value MakeArray() { return Value(Array{}); }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::kNull; }
  bool is_bool() const { return type() == Type::kBool; }
  bool is_number() const {
    return type() == Type::kInt || type() == Type::kUint || type() == Type::kDouble;
  }
  bool is_string() const { return type() == Type::kString; }
  bool is_array() const { return type() == Type::kArray; }
  bool is_object() const { return type() == Type::kObject; }

  bool as_bool() const { return std::get<bool>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  // Integer value of a number; doubles are truncated. Throws on other types.
  int64_t as_int() const;
  double as_double() const;
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Object access. Find returns nullptr when absent or when this is no object.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  // Sets (replacing an existing member in place) and returns the member's value.
  Value& Set(std::string_view key, Value v);
  // Text of a member that is a string, else "".
  std::string GetString(std::string_view key) const;
  // Appends to an array.
  void Push(Value v) { as_array().push_back(std::move(v)); }

  // Sorts object members by key, recursively (Go's map ordering).
  void SortKeys();

  void Write(Writer& w) const;
  std::string Dump(bool indent = false) const;

  bool operator==(const Value& o) const { return v_ == o.v_; }

 private:
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Array, Object> v_;
};

// Parses one JSON text (the whole input must be one value). Numbers without fraction or
// exponent become kInt/kUint; others kDouble. Throws ParseError with a message.
Value Parse(std::string_view text);
// Parses the first JSON value of `text` (leading whitespace skipped) and sets *consumed
// to the offset just past it; for streams of concatenated values. Throws ParseError.
Value ParseFirst(std::string_view text, size_t* consumed);

// Like Parse but returns nullopt and fills *error instead of throwing.
std::optional<Value> TryParse(std::string_view text, std::string* error = nullptr);

// Go's name of a value's JSON type in unmarshal errors: "bool", "number", "string",
// "array", "object" or "null".
const char* GoTypeName(const Value& v);

// Parse errors are worded as Go's encoding/json words them ("unexpected end of JSON
// input", "invalid character 'x' looking for beginning of value", ...), since users see
// them in answers.

// Decodes a JSON object into a map of text to text as Go's json.Unmarshal does: string
// members are kept, null leaves the key out, a member of another type is set to "" and
// makes *error "json: cannot unmarshal <type> into Go value of type string" (the other
// members are still decoded). A syntax error or a text that is no object returns an
// empty map with *error set. *error is "" on full success.
std::map<std::string, std::string> ParseStringMap(std::string_view text, std::string* error);

}  // namespace json

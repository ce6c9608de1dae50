// A small ordered JSON tree for kubesim: objects keep their key order so that stored
// manifests come back the way they were written. Not thread-safe; values are plain data.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ksim {

class Json {
 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  using Members = std::vector<std::pair<std::string, Json>>;

  Json() = default;
  static Json Bool(bool b);
  // A number is kept as its JSON text so integers of any size pass through unchanged.
  static Json Number(std::string text);
  static Json Int(int64_t v);
  static Json Str(std::string s);
  static Json Array();
  static Json Object();
  // Literal trees: Json::Object({{"name", Json::Str(n)}, {"spec", ...}}) keeps the keys in
  // the order written.
  static Json Array(std::initializer_list<Json> items);
  static Json Object(std::initializer_list<std::pair<std::string_view, Json>> members);

  Type type() const { return type_; }
  bool IsNull() const { return type_ == Type::kNull; }
  bool IsObject() const { return type_ == Type::kObject; }
  bool IsArray() const { return type_ == Type::kArray; }
  bool IsString() const { return type_ == Type::kString; }
  bool IsNumber() const { return type_ == Type::kNumber; }
  bool IsBool() const { return type_ == Type::kBool; }

  const std::string& str() const { return text_; }  // string value or number text
  bool boolean() const { return b_; }
  int64_t AsInt(int64_t dflt = 0) const;

  // Object access; Find returns nullptr when absent or when this is not an object.
  const Json* Find(std::string_view key) const;
  Json* Find(std::string_view key);
  Json& operator[](std::string_view key);  // inserts null at the end when absent
  bool Erase(std::string_view key);
  const Members& members() const { return members_; }
  Members& members() { return members_; }
  // Path lookup "a.b.c" through objects.
  const Json* At(std::string_view dotted) const;
  std::string GetString(std::string_view dotted) const;  // "" when absent or not a string

  std::vector<Json>& items() { return items_; }
  const std::vector<Json>& items() const { return items_; }
  void Push(Json v) { items_.push_back(std::move(v)); }

  std::string Dump() const;
  void DumpTo(std::string& out) const;

 private:
  Type type_ = Type::kNull;
  bool b_ = false;
  std::string text_;
  std::vector<Json> items_;
  Members members_;
};

struct JsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The text of a string, number or boolean value; "" for others and for nullptr.
std::string ScalarText(const Json* j);

// Parses one JSON value; throws JsonError. `pos` (optional) receives the end offset so a
// caller can parse a stream of concatenated values.
Json ParseJson(std::string_view text, size_t* pos = nullptr);
void AppendQuoted(std::string& out, std::string_view s);
std::string Quoted(std::string_view s);
// Enough of Go's %q (quotes, backslashes, control characters) for values that the
// server's messages quote that way.
std::string GoQuote(const std::string& s);

}  // namespace ksim

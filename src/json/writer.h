// JSON output that matches Go's encoding/json byte for byte: UTF-8 left unescaped,
// '<' '>' '&' and U+2028/U+2029 escaped, invalid UTF-8 replaced by U+FFFD, and
// MarshalIndent-style layout ("" prefix, two-space indent) when indenting.
// Not thread-safe; one writer per answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace json {

class Writer {
 public:
  explicit Writer(bool indent = false) : indent_(indent) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void Null();
  void Bool(bool v);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Double(double v);
  void String(std::string_view v);
  // Writes already valid JSON text, re-laid out (compacted or indented) and with Go's
  // escaping applied to its strings, as Go does for json.RawMessage.
  void Raw(std::string_view json_text);

  // Convenience for the common `"key": value` pairs.
  void Field(std::string_view key, std::string_view v) { Key(key), String(v); }
  void Field(std::string_view key, const char* v) { Key(key), String(v); }
  void Field(std::string_view key, const std::string& v) { Key(key), String(v); }
  void Field(std::string_view key, int64_t v) { Key(key), Int(v); }
  void Field(std::string_view key, int v) { Key(key), Int(v); }
  void Field(std::string_view key, bool v) { Key(key), Bool(v); }
  void Field(std::string_view key, double v) { Key(key), Double(v); }

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  void Newline();

  struct Level {
    bool is_object;
    bool empty = true;
  };
  bool indent_;
  bool after_key_ = false;
  std::vector<Level> stack_;
  std::string out_;
};

// Appends `s` as a quoted JSON string with Go's escaping.
void AppendQuoted(std::string& out, std::string_view s);
// Go's float64 formatting ('f' between 1e-6 and 1e21, else 'e' with a two-digit exponent).
void AppendDouble(std::string& out, double v);

}  // namespace json

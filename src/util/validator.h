// The struct validator: rule tags checked field by field, first failing rule per field,
// with the English error text and the Chinese message table users see.
//
// Rules (comma-separated, as in a struct tag): required, omitempty, min=N, max=N, len=N
// (character counts for texts, values for numbers), alphanum (ASCII letters and digits),
// numeric (optional sign, digits, optional decimal part), ipv4, email, oneof=a b c,
// eqfield=OtherField. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace util {

struct ValidatedField {
  std::string name;               // the field's name, e.g. "Username"
  std::string text;               // value of a text field
  std::optional<int64_t> number;  // set for an integer field (then `text` is ignored)
  std::string rules;              // e.g. "required,min=3,max=12,alphanum"
};

struct FieldError {
  std::string struct_name;  // e.g. "UserInfo"
  std::string field;        // e.g. "Username"
  std::string tag;          // the failing rule, e.g. "min"
  std::string param;        // its parameter, e.g. "3"
  bool is_number = false;
};

class ValidationErrors {
 public:
  bool empty() const { return errors_.empty(); }
  const std::vector<FieldError>& errors() const { return errors_; }
  void Add(FieldError e) { errors_.push_back(std::move(e)); }

  // One line per failing field: "Key: 'UserInfo.Username' Error:Field validation for
  // 'Username' failed on the 'required' tag", lines joined with "\n".
  std::string Error() const;
  // Field name -> Chinese message, e.g. "Username" -> "Username为必填字段".
  std::map<std::string, std::string> Translate() const;

 private:
  std::vector<FieldError> errors_;
};

// Checks `fields` of the struct `struct_name` in order. A malformed rule (unknown tag,
// missing parameter) is a programming error and throws std::invalid_argument.
ValidationErrors ValidateStruct(const std::string& struct_name,
                                const std::vector<ValidatedField>& fields);

// The single checks, exposed for reuse and tests.
bool IsAlphanum(const std::string& s);
bool IsNumeric(const std::string& s);
bool IsIPv4(const std::string& s);
bool IsEmail(const std::string& s);

}  // namespace util

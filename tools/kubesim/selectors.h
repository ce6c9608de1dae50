// Label and field selectors parsed and matched the way the API server does.
// Parse functions throw ApiError (400 BadRequest) with the server's wording.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "status.h"

namespace ksim {

using StringMap = std::map<std::string, std::string>;

class LabelSelector {
 public:
  static LabelSelector Parse(const std::string& text);
  bool Matches(const StringMap& labels) const;
  bool Empty() const { return reqs_.empty(); }

 private:
  enum class Op { kEq, kNotEq, kIn, kNotIn, kExists, kNotExists, kGt, kLt };
  struct Req {
    std::string key;
    Op op;
    std::vector<std::string> values;
  };
  std::vector<Req> reqs_;
};

// How a kind words the error for a field it does not support.
enum class FieldErrorStyle { kDefault, kCore, kReplicaSet, kJob, kCustom };

class FieldSelector {
 public:
  static FieldSelector Parse(const std::string& text);
  // Throws ApiError when a term names a field outside `supported`.
  void Check(const std::vector<std::string>& supported, FieldErrorStyle style) const;
  bool Matches(const StringMap& fields) const;
  bool Empty() const { return terms_.empty(); }
  // The value of a `field=value` term, if the selector has one (used to narrow lookups).
  const std::string* Equals(const std::string& field) const;

 private:
  struct Term {
    std::string field;
    bool negate;
    std::string value;
  };
  std::vector<Term> terms_;
};

}  // namespace ksim

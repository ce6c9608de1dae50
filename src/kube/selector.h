// Label and field selectors as the API server reads them (apimachinery's labels and fields
// packages): parsing with the same grammar and error texts, canonical text (String(), the
// form sent as ?labelSelector= / ?fieldSelector=) and matching. Parse functions throw
// SelectorError; selectors are immutable values, safe to share between threads.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kube/types/sorted_map.h"

namespace kube {

struct LabelSelector;

class SelectorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The selectors of a list call; empty texts select everything.
struct ListOptions {
  std::string label_selector;
  std::string field_selector;
};

// Empty label and field selectors.
inline ListOptions ListEverything() { return {}; }

namespace labels {

enum class Operator {
  kEquals,        // k=v
  kDoubleEquals,  // k==v
  kNotEquals,     // k!=v (also true when k is absent)
  kIn,            // k in (a,b)
  kNotIn,         // k notin (a,b) (also true when k is absent)
  kExists,        // k
  kDoesNotExist,  // !k
  kGreaterThan,   // k>5 (integers)
  kLessThan,      // k<5
};

struct Requirement {
  std::string key;
  Operator op = Operator::kEquals;
  std::vector<std::string> values;

  bool Matches(const StringMap& labels) const;
  std::string String() const;
};

// labels.NewRequirement: validates the key, the values and their count for the operator.
// Throws SelectorError.
Requirement NewRequirement(std::string key, Operator op, std::vector<std::string> values);

class Selector {
 public:
  // Everything: no requirement, matches all label sets.
  Selector() = default;
  explicit Selector(std::vector<Requirement> requirements);  // sorted by key

  // The selector that matches nothing (what a missing LabelSelector converts to).
  static Selector Nothing();

  bool Empty() const { return !nothing_ && requirements_.empty(); }
  bool IsNothing() const { return nothing_; }
  const std::vector<Requirement>& requirements() const { return requirements_; }

  bool Matches(const StringMap& labels) const;
  bool Matches(const std::map<std::string, std::string>& labels) const;
  // Requirements joined by "," ("" for Everything and Nothing).
  std::string String() const;
  // A copy with more requirements (kept sorted by key).
  Selector Add(std::vector<Requirement> more) const;

 private:
  std::vector<Requirement> requirements_;
  bool nothing_ = false;
};

inline Selector Everything() { return Selector(); }

// labels.Parse: "env in (prod, qa),tier!=fe,!canary". Throws SelectorError with the
// apimachinery texts ("unable to parse requirement: ...", "found ',', expected: ...").
Selector Parse(std::string_view text);

// k1=v1,k2=v2 for every pair, without validation (SelectorFromSet); an empty set selects
// everything.
Selector SelectorFromSet(const StringMap& set);
Selector SelectorFromSet(const std::map<std::string, std::string>& set);
// The same with validation (ValidatedSelectorFromSet); throws SelectorError.
Selector ValidatedSelectorFromSet(const StringMap& set);

}  // namespace labels

namespace fields {

struct Term {
  std::string field;
  std::string value;  // unescaped
  bool not_equal = false;

  std::string String() const;
};

class Selector {
 public:
  Selector() = default;  // everything
  explicit Selector(std::vector<Term> terms) : terms_(std::move(terms)) {}

  bool Empty() const { return terms_.empty(); }
  const std::vector<Term>& terms() const { return terms_; }
  // Fields absent from the set read as "".
  bool Matches(const StringMap& fields) const;
  bool Matches(const std::map<std::string, std::string>& fields) const;
  // Terms joined by ",", values escaped.
  std::string String() const;
  // The value of a `field=value` term, if there is one.
  const std::string* RequiresExactMatch(std::string_view field) const;

 private:
  std::vector<Term> terms_;
};

inline Selector Everything() { return Selector(); }

// fields.ParseSelector: terms `f=v`, `f==v`, `f!=v` joined by ","; in values `\,` `\=` `\\`
// escape. Terms come back sorted. Throws SelectorError ("invalid selector: '<whole>'; can't
// understand '<term>'", "invalid field selector: ...").
Selector ParseSelector(std::string_view text);
// One `field=value` term.
Selector OneTermEqualSelector(std::string field, std::string value);
// One `field=value` term per pair, sorted by field.
Selector SelectorFromSet(const StringMap& set);

// `\` `,` `=` escaped with a backslash / the reverse (the latter throws SelectorError).
std::string EscapeValue(std::string_view value);
std::string UnescapeValue(std::string_view value);

}  // namespace fields

// metav1.LabelSelectorAsSelector: matchLabels as `=` and matchExpressions (In, NotIn, Exists,
// DoesNotExist) as requirements; a null selector (nullptr) matches nothing and an empty one
// everything. Throws SelectorError (invalid key or value, unknown operator).
labels::Selector LabelSelectorAsSelector(const LabelSelector* selector);

}  // namespace kube

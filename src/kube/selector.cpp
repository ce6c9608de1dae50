/*
 * Parses, builds, prints and evaluates Kubernetes label and field selectors. Label text is cut
 * into items by Lexer, which Parser drains before it reads the first requirement; each requirement
 * is checked by NewRequirement, and labels::Selector sorts them by key. Matching joins the
 * requirements with AND and stops at the first that fails. Field text takes a simpler way: it is
 * split at unescaped commas, each term at its leftmost operator, and the value is unescaped.
 * LabelSelectorAsSelector brings the structured API form to the same label requirements. Rejected
 * input is reported by throwing SelectorError.
 */
#include "kube/selector.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "kube/types/meta.h"
#include "util/number.h"
#include "util/text.h"

namespace kube {
namespace {

// ---- validation texts (apimachinery's util/validation)

constexpr std::string_view kQualifiedNameFmt = "([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]";
// The patterns here are only quoted in messages. The tests themselves are written by hand in
// IsQualifiedNamePart and IsDns1123Subdomain, so a pattern and its function must change together.
constexpr std::string_view kQualifiedNameErrMsg =
    "must consist of alphanumeric characters, '-', '_' or '.', and must start and end with an "
    "alphanumeric character";
constexpr std::string_view kLabelValueFmt = "(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?";
constexpr std::string_view kLabelValueErrMsg =
    "a valid label must be an empty string or consist of alphanumeric characters, '-', '_' or "
    "'.', and must start and end with an alphanumeric character";
constexpr std::string_view kDns1123SubdomainFmt =
    "[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*";
constexpr std::string_view kDns1123SubdomainErrMsg =
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or "
    "'.', and must start and end with an alphanumeric character";

// Two examples give "msg (e.g. 'a',  or 'b', regex used for validation is '...')". The double
// space comes from the blank after the comma meeting the one that starts " or ".
std::string RegexError(std::string_view msg, std::string_view fmt,
                       std::initializer_list<std::string_view> examples) {
  std::string out(msg);
  out += " (e.g. ";
  bool first = true;
  for (auto e : examples) {
    if (!first) out += " or ";
    first = false;
    out += "'";
    out += e;
    out += "', ";
  }
  out += "regex used for validation is '";
  out += fmt;
  out += "')";
  return out;
}

std::string MaxLenError(int n) {
  return "must be no more than " + std::to_string(n) + " characters";
}

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// ([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]
bool IsQualifiedNamePart(std::string_view s) {
  // The ends are stricter than the middle: "a.b" passes and ".b" does not. A single character is
  // both first and last, so it must be alphanumeric.
  if (s.empty() || !IsAlnum(s.front()) || !IsAlnum(s.back())) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return IsAlnum(c) || c == '-' || c == '_' || c == '.'; });
}

// Checks the labels between dots one by one; an empty label, as in "a..b" or after a trailing dot,
// fails. The length limit is left to the caller.
bool IsDns1123Subdomain(std::string_view s) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view label = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (label.empty()) return false;
    auto lower_alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!lower_alnum(label.front()) || !lower_alnum(label.back())) return false;
    for (char c : label) {
      if (!lower_alnum(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// An empty result means the name is valid. "example.com/app" has prefix "example.com" and name
// "app"; without a slash the whole text is the name. Problems of both parts are gathered, so one
// call can report several.
std::vector<std::string> QualifiedNameErrors(std::string_view value) {
  std::vector<std::string> errs;
  size_t slashes = std::count(value.begin(), value.end(), '/');
  std::string_view name = value;
  if (slashes == 1) {
    size_t slash = value.find('/');
    std::string_view prefix = value.substr(0, slash);
    name = value.substr(slash + 1);
    if (prefix.empty()) {
      errs.push_back("prefix part must be non-empty");
    } else {
      if (prefix.size() > 253) errs.push_back("prefix part " + MaxLenError(253));
      if (!IsDns1123Subdomain(prefix)) {
        errs.push_back("prefix part " +
                       RegexError(kDns1123SubdomainErrMsg, kDns1123SubdomainFmt, {"example.com"}));
      }
    }
  } else if (slashes > 1) {
    // With two or more slashes there is no telling prefix from name, so no further checks are
    // made.
    errs.push_back(
        "a qualified name " +
        RegexError(kQualifiedNameErrMsg, kQualifiedNameFmt, {"MyName", "my.name", "123-abc"}) +
        " with an optional DNS subdomain prefix and '/' (e.g. 'example.com/MyName')");
    return errs;
  }
  if (name.empty()) {
    errs.push_back("name part must be non-empty");
  } else if (name.size() > 63) {
    errs.push_back("name part " + MaxLenError(63));
  }
  // Not an else branch: an empty name also fails this test and so yields two messages.
  if (!IsQualifiedNamePart(name)) {
    errs.push_back("name part " + RegexError(kQualifiedNameErrMsg, kQualifiedNameFmt,
                                             {"MyName", "my.name", "123-abc"}));
  }
  return errs;
}

std::vector<std::string> LabelValueErrors(std::string_view value) {
  std::vector<std::string> errs;
  if (value.size() > 63) errs.push_back(MaxLenError(63));
  // The empty string is a valid label value, though IsQualifiedNamePart refuses it.
  if (!value.empty() && !IsQualifiedNamePart(value)) {
    errs.push_back(RegexError(kLabelValueErrMsg, kLabelValueFmt, {"MyValue", "my_value", "12345"}));
  }
  return errs;
}

// Go's %#v of a []string.
// Empty lists reach these errors only as nil slices.
std::string GoStringSlice(const std::vector<std::string>& v) {
  if (v.empty()) return "[]string(nil)";
  std::string out = "[]string{";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += util::GoQuote(v[i]);
  }
  return out + "}";
}

// field.Invalid(path, value, detail).Error()
std::string Invalid(std::string_view path, std::string_view shown_value, std::string_view detail) {
  std::string out(path);
  out += ": Invalid value: ";
  out += shown_value;
  if (!detail.empty()) {
    out += ": ";
    out += detail;
  }
  return out;
}

// An aggregate of field errors, as utilerrors.NewAggregate prints it.
std::string Aggregate(const std::vector<std::string>& errs) {
  // Repeated messages are shown once, in order of first appearance. A single one is printed bare,
  // several as "[a, b]".
  std::vector<std::string> seen;
  for (const auto& e : errs) {
    if (std::find(seen.begin(), seen.end(), e) == seen.end()) seen.push_back(e);
  }
  if (seen.size() == 1) return seen[0];
  return "[" + Join(seen, ", ") + "]";
}

// Base 10, as Go's strconv.ParseInt reads it.
bool ParseInt64(std::string_view s, int64_t& out) {
  util::ParsedInt n = util::ParseInt64(s);
  // Set even when parsing fails, so callers must look at the result before using `out`.
  out = n.value;
  return n.ok();
}

// Shared by both map types: `lookup` takes a key and returns a pointer to its value, or null when
// the label is absent.
template <class Lookup>
bool RequirementMatches(const labels::Requirement& r, Lookup&& lookup) {
  using labels::Operator;
  const std::string* v = lookup(r.key);
  auto has_value = [&](const std::string& x) {
    return std::find(r.values.begin(), r.values.end(), x) != r.values.end();
  };
  switch (r.op) {
    case Operator::kIn:
    case Operator::kEquals:
    case Operator::kDoubleEquals:
      return v && has_value(*v);
    case Operator::kNotIn:
    case Operator::kNotEquals:
      // An absent label satisfies the negative operators: "env!=prod" matches an object without
      // any "env".
      return !v || !has_value(*v);
    case Operator::kExists:
      return v != nullptr;
    case Operator::kDoesNotExist:
      return v == nullptr;
    case Operator::kGreaterThan:
    case Operator::kLessThan: {
      int64_t have, want;
      // Compared as integers, so "10" is greater than "9". A missing label or one that is not a
      // number is no match, not an error.
      if (!v || !ParseInt64(*v, have) || r.values.size() != 1 || !ParseInt64(r.values[0], want)) {
        return false;
      }
      return r.op == Operator::kGreaterThan ? have > want : have < want;
    }
  }
  return false;
}

// The pointer leads into the map and is valid only as long as the entry is.
const std::string* FindIn(const StringMap& m, std::string_view k) {
  const Str* v = m.Find(k);
  return v ? &v->str() : nullptr;
}
const std::string* FindIn(const std::map<std::string, std::string>& m, std::string_view k) {
  // This map's default ordering cannot search by string_view, hence the temporary string.
  auto it = m.find(std::string(k));
  return it == m.end() ? nullptr : &it->second;
}

void SortByKey(std::vector<labels::Requirement>& rs) {
  // Stable, so requirements on the same key, such as "a!=1,a!=2", stay in the order written and
  // String() is predictable.
  std::stable_sort(
      rs.begin(), rs.end(),
      [](const labels::Requirement& a, const labels::Requirement& b) { return a.key < b.key; });
}

// ---- the label selector lexer and parser (apimachinery labels/selector.go)

enum class Token {
  kError,
  kEndOfString,
  kClosedPar,
  kComma,
  kDoesNotExist,
  kDoubleEquals,
  kEquals,
  kGreaterThan,
  kIdentifier,
  kIn,
  kLessThan,
  kNotEquals,
  kNotIn,
  kOpenPar,
};

// One lexed piece. `lit` is its source text, empty at the end of the string, and is what the
// parser's messages quote.
struct Item {
  Token tok;
  std::string lit;
};

bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsSpecial(char c) {
  return c == '=' || c == '!' || c == '(' || c == ')' || c == ',' || c == '>' || c == '<';
}

// Leaves `tok` untouched when it returns false. The words "in" and "notin" are matched here too,
// so the lexer reports them as keywords wherever they stand and Parser::Adjust turns them back
// where a name is meant.
bool LiteralToken(std::string_view s, Token& tok) {
  static constexpr std::pair<std::string_view, Token> kTokens[] = {
      {")", Token::kClosedPar},     {",", Token::kComma},    {"!", Token::kDoesNotExist},
      {"==", Token::kDoubleEquals}, {"=", Token::kEquals},   {">", Token::kGreaterThan},
      {"in", Token::kIn},           {"<", Token::kLessThan}, {"!=", Token::kNotEquals},
      {"notin", Token::kNotIn},     {"(", Token::kOpenPar}};
  for (const auto& [text, t] : kTokens) {
    if (text == s) {
      tok = t;
      return true;
    }
  }
  return false;
}

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  Item Lex() {
    while (pos_ < s_.size() && IsWhitespace(s_[pos_])) ++pos_;
    // A NUL byte counts as the end. The position is not moved, so further calls give the same
    // answer.
    if (pos_ >= s_.size() || s_[pos_] == '\0') return {Token::kEndOfString, ""};
    if (IsSpecial(s_[pos_])) return ScanSpecial();
    return ScanIdentifier();
  }

 private:
  // Called on a character that is neither blank nor special, so the text has at least one
  // character. It runs up to the next blank, operator character or NUL: "a=b" needs no spaces.
  Item ScanIdentifier() {
    size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] != '\0' && !IsSpecial(s_[pos_]) &&
           !IsWhitespace(s_[pos_])) {
      ++pos_;
    }
    std::string lit(s_.substr(start, pos_ - start));
    Token tok;
    if (LiteralToken(lit, tok)) return {tok, lit};
    return {Token::kIdentifier, lit};
  }

  // Takes the longest operator by growing the buffer one character at a time and remembering the
  // last text that was a token. "!=" is first seen as "!" and then as "!=".
  Item ScanSpecial() {
    std::string buffer;
    Item last{Token::kError, ""};
    bool have = false;
    while (pos_ < s_.size() && IsSpecial(s_[pos_])) {
      buffer.push_back(s_[pos_]);
      Token tok;
      if (LiteralToken(buffer, tok)) {
        last = {tok, buffer};
        have = true;
        ++pos_;
      } else if (have) {
        // The new character does not extend the token. pos_ still points at it, so it starts the
        // next item: "),"  gives ")" and then ",".
        break;
      } else {
        ++pos_;
      }
    }
    if (!have) return {Token::kError, "error expected: keyword found '" + buffer + "'"};
    return last;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

class Parser {
 public:
  explicit Parser(std::string_view s) {
    Lexer lexer(s);
    while (true) {
      Item item = lexer.Lex();
      bool end = item.tok == Token::kEndOfString;
      // The end item is stored as well, so items_ is never empty and its last element is
      // kEndOfString. Lookahead and Consume depend on that.
      items_.push_back(std::move(item));
      if (end) break;
    }
  }

  // Reads requirements separated by commas until the end item. Empty or blank text gives an empty
  // list, which makes a selector that matches everything.
  std::vector<labels::Requirement> Parse() {
    std::vector<labels::Requirement> out;
    while (true) {
      const Item& ahead = Lookahead(true);
      switch (ahead.tok) {
        case Token::kIdentifier:
        case Token::kDoesNotExist: {
          try {
            out.push_back(ParseRequirement());
          } catch (const SelectorError& e) {
            // The prefix marks errors inside one requirement; errors about what stands between
            // requirements are thrown without it.
            throw SelectorError(std::string("unable to parse requirement: ") + e.what());
          }
          Item t = Consume(true);
          if (t.tok == Token::kEndOfString) return out;
          if (t.tok == Token::kComma) {
            const Item& t2 = Lookahead(true);
            // A comma promises another requirement, so "a," is an error although "a" alone is
            // fine.
            if (t2.tok != Token::kIdentifier && t2.tok != Token::kDoesNotExist) {
              throw SelectorError("found '" + t2.lit + "', expected: identifier after ','");
            }
            // Leaves the switch only; the loop goes round for the next requirement, whose first
            // item has been looked at but not consumed.
            break;
          }
          throw SelectorError("found '" + t.lit + "', expected: ',' or 'end of string'");
        }
        case Token::kEndOfString:
          return out;
        default:
          throw SelectorError("found '" + ahead.lit +
                              "', expected: !, identifier, or 'end of string'");
      }
    }
  }

 private:
  // In the values context "in" and "notin" are plain identifiers.
  Item Adjust(Item it, bool values) const {
    // Keys are read in this mode too, so a label may be called "in". ParseOperator is the one
    // place that reads with `values` false.
    if (values && (it.tok == Token::kIn || it.tok == Token::kNotIn)) it.tok = Token::kIdentifier;
    return it;
  }
  const Item& Lookahead(bool values) {
    // The result refers to scratch_, which the next Lookahead overwrites; a caller that needs the
    // item longer must copy it.
    scratch_ = Adjust(items_[pos_], values);
    return scratch_;
  }
  Item Consume(bool values) {
    Item it = Adjust(items_[pos_], values);
    // Stops on the end item, so reading on after the end returns kEndOfString again and does not
    // run off the vector.
    if (pos_ + 1 < items_.size()) ++pos_;
    return it;
  }

  // Accepts "!key", "key" and "key operator value", and leaves the separator after them for Parse.
  labels::Requirement ParseRequirement() {
    using labels::Operator;
    Item t = Consume(true);
    bool does_not_exist = false;
    if (t.tok == Token::kDoesNotExist) {
      does_not_exist = true;
      t = Consume(true);
    }
    if (t.tok != Token::kIdentifier) {
      throw SelectorError("found '" + t.lit + "', expected: identifier");
    }
    // The key is checked before the operator is read, so a bad key is the error reported when both
    // are wrong.
    if (auto errs = QualifiedNameErrors(t.lit); !errs.empty()) {
      throw SelectorError(Invalid("<nil>", util::GoQuote(t.lit), Join(errs, "; ")));
    }
    std::string key = t.lit;
    Token next = Lookahead(true).tok;
    // Whatever follows a negated key is left alone; for "!a=b" it is Parse that then rejects the
    // "=".
    if (does_not_exist) return labels::NewRequirement(key, Operator::kDoesNotExist, {});
    // A key standing alone asks only that the label exists.
    if (next == Token::kEndOfString || next == Token::kComma) {
      return labels::NewRequirement(key, Operator::kExists, {});
    }
    Operator op = ParseOperator();
    std::vector<std::string> values;
    if (op == Operator::kIn || op == Operator::kNotIn) {
      values = ParseValues();
    } else {
      values = ParseExactValue();
    }
    return labels::NewRequirement(key, op, std::move(values));
  }

  labels::Operator ParseOperator() {
    using labels::Operator;
    Item t = Consume(false);
    switch (t.tok) {
      case Token::kIn:
        return Operator::kIn;
      case Token::kEquals:
        return Operator::kEquals;
      case Token::kDoubleEquals:
        return Operator::kDoubleEquals;
      case Token::kGreaterThan:
        return Operator::kGreaterThan;
      case Token::kLessThan:
        return Operator::kLessThan;
      case Token::kNotIn:
        return Operator::kNotIn;
      case Token::kNotEquals:
        return Operator::kNotEquals;
      default:
        throw SelectorError("found '" + t.lit + "', expected: in, notin, =, ==, !=, gt, lt");
    }
  }

  // A sorted set, as sets.String.List() gives it.
  static std::vector<std::string> SortedSet(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  }

  // Reads a parenthesised set and returns it sorted without duplicates, so "(b,a,b)" becomes {"a",
  // "b"}.
  std::vector<std::string> ParseValues() {
    Item t = Consume(true);
    if (t.tok != Token::kOpenPar) throw SelectorError("found '" + t.lit + "' expected: '('");
    // Copied because ParseIdentifiersList looks ahead again and would change a reference.
    Item ahead = Lookahead(true);
    switch (ahead.tok) {
      case Token::kIdentifier:
      case Token::kComma: {
        std::vector<std::string> s = ParseIdentifiersList();
        if (Consume(true).tok != Token::kClosedPar) {
          throw SelectorError("found '" + ahead.lit + "', expected: ')'");
        }
        return SortedSet(std::move(s));
      }
      case Token::kClosedPar:
        Consume(true);
        // "()" is a set holding the empty string, not an empty set, which NewRequirement would
        // refuse.
        return {""};
      default:
        throw SelectorError("found '" + ahead.lit + "', expected: ',', ')' or identifier");
    }
  }

  // Reads up to the closing parenthesis without consuming it. A gap counts as an empty value:
  // "(a,,b)" gives {"a", "", "b"}, "(,a)" gives {"", "a"} and "(a,)" gives {"a", ""}.
  std::vector<std::string> ParseIdentifiersList() {
    std::vector<std::string> s;
    while (true) {
      Item t = Consume(true);
      switch (t.tok) {
        case Token::kIdentifier: {
          s.push_back(t.lit);
          const Item& t2 = Lookahead(true);
          // Continues the while loop, which then consumes the comma in its own case.
          if (t2.tok == Token::kComma) continue;
          if (t2.tok == Token::kClosedPar) return s;
          throw SelectorError("found '" + t2.lit + "', expected: ',' or ')'");
        }
        case Token::kComma: {
          // Only a leading comma finds the list empty; the value missing before it is recorded
          // here.
          if (s.empty()) s.push_back("");
          Token t2 = Lookahead(true).tok;
          if (t2 == Token::kClosedPar) {
            s.push_back("");
            return s;
          }
          if (t2 == Token::kComma) {
            // Consumes the second of two commas, since the gap between them is recorded now.
            Consume(true);
            s.push_back("");
          }
          break;
        }
        default:
          throw SelectorError("found '" + t.lit + "', expected: ',', or identifier");
      }
    }
  }

  std::vector<std::string> ParseExactValue() {
    Token ahead = Lookahead(true).tok;
    // "a=" and "a=,b" compare with the empty string; the comma stays for Parse.
    if (ahead == Token::kEndOfString || ahead == Token::kComma) return {""};
    Item t = Consume(true);
    if (t.tok == Token::kIdentifier) return {t.lit};
    throw SelectorError("found '" + t.lit + "', expected: identifier");
  }

  std::vector<Item> items_;
  size_t pos_ = 0;
  Item scratch_;
};

// ---- field selector helpers

std::vector<std::string_view> SplitTerms(std::string_view s) {
  std::vector<std::string_view> terms;
  if (s.empty()) return terms;
  size_t start = 0;
  bool in_slash = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (in_slash) {
      in_slash = false;
    } else if (s[i] == '\\') {
      in_slash = true;
    } else if (s[i] == ',') {
      terms.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  terms.push_back(s.substr(start));
  return terms;
}

bool SplitTerm(std::string_view term, std::string_view& lhs, std::string_view& op,
               std::string_view& rhs) {
  // "==" must come before "=", or "a==b" would split into "a" and "=b". The outer loop makes the
  // leftmost operator win.
  static constexpr std::string_view kOps[] = {"!=", "==", "="};
  for (size_t i = 0; i < term.size(); ++i) {
    for (auto o : kOps) {
      if (term.substr(i).starts_with(o)) {
        lhs = term.substr(0, i);
        op = o;
        rhs = term.substr(i + o.size());
        return true;
      }
    }
  }
  return false;
}

}  // namespace

// ---- labels

namespace labels {

bool Requirement::Matches(const StringMap& labels) const {
  return RequirementMatches(*this, [&](std::string_view k) { return FindIn(labels, k); });
}

std::string Requirement::String() const {
  std::string out;
  if (op == Operator::kDoesNotExist) out += "!";
  out += key;
  switch (op) {
    case Operator::kEquals:
      out += "=";
      break;
    case Operator::kDoubleEquals:
      out += "==";
      break;
    case Operator::kNotEquals:
      out += "!=";
      break;
    case Operator::kIn:
      out += " in ";
      break;
    case Operator::kNotIn:
      out += " notin ";
      break;
    case Operator::kGreaterThan:
      out += ">";
      break;
    case Operator::kLessThan:
      out += "<";
      break;
    case Operator::kExists:
    case Operator::kDoesNotExist:
      // These two have no values to print; the "!" was already put in front.
      return out;
  }
  const bool set = op == Operator::kIn || op == Operator::kNotIn;
  if (set) out += "(";
  if (values.size() == 1) {
    out += values[0];
  } else {
    // Sorts a copy, so printing leaves the requirement unchanged and equal sets print alike: "env
    // in (dev,prod)".
    std::vector<std::string> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    out += Join(sorted, ",");
  }
  if (set) out += ")";
  return out;
}

// The checked way to make a Requirement. It gathers every problem of key, value count and values
// before throwing, so one SelectorError can name them all.
Requirement NewRequirement(std::string key, Operator op, std::vector<std::string> values) {
  std::vector<std::string> errs;
  if (auto e = QualifiedNameErrors(key); !e.empty()) {
    errs.push_back(Invalid("key", util::GoQuote(key), Join(e, "; ")));
  }
  switch (op) {
    case Operator::kIn:
    case Operator::kNotIn:
      if (values.empty()) {
        errs.push_back(Invalid("values", GoStringSlice(values),
                               "for 'in', 'notin' operators, values set can't be empty"));
      }
      break;
    case Operator::kEquals:
    case Operator::kDoubleEquals:
    case Operator::kNotEquals:
      if (values.size() != 1) {
        errs.push_back(Invalid("values", GoStringSlice(values),
                               "exact-match compatibility requires one single value"));
      }
      break;
    case Operator::kExists:
    case Operator::kDoesNotExist:
      if (!values.empty()) {
        errs.push_back(Invalid("values", GoStringSlice(values),
                               "values set must be empty for exists and does not exist"));
      }
      break;
    case Operator::kGreaterThan:
    case Operator::kLessThan:
      if (values.size() != 1) {
        errs.push_back(Invalid("values", GoStringSlice(values),
                               "for 'Gt', 'Lt' operators, exactly one value is required"));
      }
      for (size_t i = 0; i < values.size(); ++i) {
        int64_t unused;
        if (!ParseInt64(values[i], unused)) {
          errs.push_back(Invalid("values[" + std::to_string(i) + "]", util::GoQuote(values[i]),
                                 "for 'Gt', 'Lt' operators, the value must be an integer"));
        }
      }
      break;
  }
  // Applies to every operator, in addition to the checks above. A value of "-5" for kGreaterThan
  // is refused here, since a label value must start with an alphanumeric character.
  for (size_t i = 0; i < values.size(); ++i) {
    if (auto e = LabelValueErrors(values[i]); !e.empty()) {
      errs.push_back(Invalid("values[" + std::to_string(i) + "][" + key + "]",
                             util::GoQuote(values[i]), Join(e, "; ")));
    }
  }
  if (!errs.empty()) throw SelectorError(Aggregate(errs));
  // The key is moved only now because the messages above still quote it.
  return Requirement{std::move(key), op, std::move(values)};
}

Selector::Selector(std::vector<Requirement> requirements) : requirements_(std::move(requirements)) {
  SortByKey(requirements_);
}

// Matches no object, unlike a default Selector, which has no requirements either but matches every
// one.
Selector Selector::Nothing() {
  Selector s;
  s.nothing_ = true;
  return s;
}

bool Selector::Matches(const StringMap& labels) const {
  // Must come before the loop, which would find no requirement to fail and return true.
  if (nothing_) return false;
  for (const auto& r : requirements_) {
    if (!r.Matches(labels)) return false;
  }
  return true;
}

bool Selector::Matches(const std::map<std::string, std::string>& labels) const {
  if (nothing_) return false;
  for (const auto& r : requirements_) {
    if (!RequirementMatches(r, [&](std::string_view k) { return FindIn(labels, k); })) {
      return false;
    }
  }
  return true;
}

// A Nothing() selector prints as the empty string, the same as one that matches everything, so the
// text does not tell the two apart.
std::string Selector::String() const {
  std::string out;
  for (size_t i = 0; i < requirements_.size(); ++i) {
    if (i) out += ",";
    out += requirements_[i].String();
  }
  return out;
}

// Returns a new selector and leaves this one as it was; the constructor sorts the joined list
// again. Adding to Nothing() still gives nothing, as the requirements are joined with AND.
Selector Selector::Add(std::vector<Requirement> more) const {
  if (nothing_) return *this;
  std::vector<Requirement> all = requirements_;
  for (auto& r : more) all.push_back(std::move(r));
  return Selector(std::move(all));
}

Selector Parse(std::string_view text) { return Selector(Parser(text).Parse()); }

// Takes keys and values as they are, without the checks of NewRequirement, and so does not throw
// SelectorError for malformed ones. ValidatedSelectorFromSet is the checking counterpart.
Selector SelectorFromSet(const StringMap& set) {
  std::vector<Requirement> rs;
  rs.reserve(set.size());
  for (const auto& [k, v] : set) rs.push_back(Requirement{k, Operator::kEquals, {v}});
  return Selector(std::move(rs));
}

Selector SelectorFromSet(const std::map<std::string, std::string>& set) {
  std::vector<Requirement> rs;
  rs.reserve(set.size());
  for (const auto& [k, v] : set) rs.push_back(Requirement{k, Operator::kEquals, {v}});
  return Selector(std::move(rs));
}

Selector ValidatedSelectorFromSet(const StringMap& set) {
  std::vector<Requirement> rs;
  rs.reserve(set.size());
  // Throws at the first invalid pair, so later pairs are not reported.
  for (const auto& [k, v] : set) rs.push_back(NewRequirement(k, Operator::kEquals, {v}));
  return Selector(std::move(rs));
}

}  // namespace labels

// ---- fields

namespace fields {

// Puts a backslash before the characters that have a meaning in selector text: "a,b=c" becomes
// "a\,b\=c". UnescapeValue reverses it.
std::string EscapeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\' || c == ',' || c == '=') out += '\\';
    out += c;
  }
  return out;
}

std::string UnescapeValue(std::string_view s) {
  // Nothing to unescape and nothing to reject, so the text is copied whole.
  if (s.find_first_of("\\,=") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  bool in_slash = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_slash) {
      if (c == '\\' || c == ',' || c == '=') {
        out += c;
      } else {
        // The whole (possibly multi-byte) character after the backslash is shown.
        size_t len = 1;
        // Plain char may be signed, in which case bytes from 0x80 up would be negative and miss
        // the comparisons below.
        auto uc = static_cast<unsigned char>(c);
        if (uc >= 0xf0) {
          len = 4;
        } else if (uc >= 0xe0) {
          len = 3;
        } else if (uc >= 0xc0) {
          len = 2;
        }
        // substr stops at the end of the string, so a character cut short there is shown as far as
        // it goes.
        throw SelectorError("invalid field selector: invalid escape sequence: \\" +
                            std::string(s.substr(i, len)));
      }
      in_slash = false;
      continue;
    }
    if (c == '\\') {
      in_slash = true;
    } else if (c == ',' || c == '=') {
      throw SelectorError(std::string("invalid field selector: unescaped character in value: ") +
                          c);
    } else {
      out += c;
    }
  }
  // A backslash at the very end has nothing to escape.
  if (in_slash) throw SelectorError("invalid field selector: invalid escape sequence: \\");
  return out;
}

// "a==b" and "a=b" are the same term once parsed, and both print with a single "=".
std::string Term::String() const { return field + (not_equal ? "!=" : "=") + EscapeValue(value); }

bool Selector::Matches(const StringMap& fields) const {
  for (const auto& t : terms_) {
    const auto* v = fields.Find(t.field);
    bool equal = (v ? std::string_view(*v) : std::string_view()) == t.value;
    // The term fails when both flags agree: equal although it must differ, or different although
    // it must be equal. A missing field counts as empty, so it satisfies "x!=1" and also "x=".
    if (equal == t.not_equal) return false;
  }
  return true;
}

bool Selector::Matches(const std::map<std::string, std::string>& fields) const {
  for (const auto& t : terms_) {
    const std::string* v = FindIn(fields, t.field);
    bool equal = (v ? *v : std::string()) == t.value;
    if (equal == t.not_equal) return false;
  }
  return true;
}

std::string Selector::String() const {
  std::string out;
  for (size_t i = 0; i < terms_.size(); ++i) {
    if (i) out += ",";
    out += terms_[i].String();
  }
  return out;
}

// Gives the value of the first "=" term for the field, or null when there is none; "!=" terms do
// not count. The pointer leads into this selector and must not outlive it.
const std::string* Selector::RequiresExactMatch(std::string_view field) const {
  for (const auto& t : terms_) {
    if (!t.not_equal && t.field == field) return &t.value;
  }
  return nullptr;
}

Selector ParseSelector(std::string_view text) {
  std::vector<std::string_view> parts = SplitTerms(text);
  // Makes the result independent of the order written: "b=2,a=1" prints as "a=1,b=2".
  std::sort(parts.begin(), parts.end());
  std::vector<Term> terms;
  for (auto part : parts) {
    // Stray commas are tolerated here, unlike in label selectors: ",a=1," is one term.
    if (part.empty()) continue;
    std::string_view lhs, op, rhs;
    if (!SplitTerm(part, lhs, op, rhs)) {
      throw SelectorError("invalid selector: '" + std::string(text) + "'; can't understand '" +
                          std::string(part) + "'");
    }
    // Only the value is unescaped; the field name is taken as written.
    terms.push_back(Term{std::string(lhs), UnescapeValue(rhs), op == "!="});
  }
  return Selector(std::move(terms));
}

// Takes the raw value, without escapes; String() adds them when it prints.
Selector OneTermEqualSelector(std::string field, std::string value) {
  return Selector({Term{std::move(field), std::move(value), false}});
}

Selector SelectorFromSet(const StringMap& set) {
  std::vector<Term> terms;
  for (const auto& [k, v] : set) terms.push_back(Term{k, v, false});
  return Selector(std::move(terms));
}

}  // namespace fields

labels::Selector LabelSelectorAsSelector(const LabelSelector* ps) {
  using labels::Operator;
  // Null and empty mean opposite things: no selector selects nothing, an empty one selects
  // everything.
  if (ps == nullptr) return labels::Selector::Nothing();
  if (ps->match_labels.empty() && ps->match_expressions.empty()) return labels::Everything();
  std::vector<labels::Requirement> rs;
  for (const auto& [k, v] : ps->match_labels) {
    // Labels and expressions end up in one list, so an object has to satisfy all of both.
    // NewRequirement throws for a malformed key or value.
    rs.push_back(labels::NewRequirement(k, Operator::kEquals, {v}));
  }
  for (const auto& e : ps->match_expressions) {
    Operator op;
    if (e.op == "In") {
      op = Operator::kIn;
    } else if (e.op == "NotIn") {
      op = Operator::kNotIn;
    } else if (e.op == "Exists") {
      op = Operator::kExists;
    } else if (e.op == "DoesNotExist") {
      op = Operator::kDoesNotExist;
    } else {
      // Operator names are compared exactly, so "in" is rejected where "In" is accepted.
      throw SelectorError(util::GoQuote(e.op) + " is not a valid label selector operator");
    }
    rs.push_back(labels::NewRequirement(e.key, op, e.values));
  }
  return labels::Selector(std::move(rs));
}

}  // namespace kube

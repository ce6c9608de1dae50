/*
 * Turns the text of label and field selectors into lists of terms and tests string maps against
 * them. Both parsers cut the text at unprotected commas, find one operator per term and throw
 * BadRequest at the first term they cannot accept, so a returned selector holds only accepted
 * terms. Matching needs every term to hold: it stops at the first that fails, and a selector
 * without terms matches everything. Matching only reads the selector, so one parsed selector can
 * be tested against many objects.
 */
#include "selectors.h"

#include <algorithm>
#include <cctype>

namespace ksim {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::string Trim(std::string s) {
  while (!s.empty() && IsSpace(s.back())) s.pop_back();
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  return s.substr(i);
}

// Splits on commas that are outside parentheses.
std::vector<std::string> SplitTop(const std::string& s) {
  // Parentheses stay in the pieces, since Parse needs them to read a set: "a in (x,y),b" gives "a
  // in (x,y)" and "b". The last piece is pushed after the loop even when it is empty, so "a,"
  // gives "a" and "", and Parse then refuses the empty term.
  std::vector<std::string> out;
  int depth = 0;
  std::string cur;
  for (char c : s) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(cur);
  return out;
}

// Accepts "name" or "prefix/name". Splitting at the first slash means a second one lands in the
// name and fails there, as '/' is not among the allowed characters.
bool ValidKey(const std::string& k) {
  if (k.empty()) return false;
  std::string name = k;
  size_t slash = k.find('/');
  if (slash != std::string::npos) {
    std::string prefix = k.substr(0, slash);
    name = k.substr(slash + 1);
    if (prefix.empty() || prefix.size() > 253) return false;
    for (char c : prefix) {
      if (!(std::islower(static_cast<unsigned char>(c)) ||
            std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.')) {
        return false;
      }
    }
  }
  if (name.empty() || name.size() > 63) return false;
  if (!std::isalnum(static_cast<unsigned char>(name.front())) ||
      !std::isalnum(static_cast<unsigned char>(name.back()))) {
    return false;
  }
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
      return false;
  }
  return true;
}

bool ValidValue(const std::string& v) {
  // An empty label value is legal, and returning here also keeps front() and back() below from
  // being called on an empty string.
  if (v.empty()) return true;
  if (v.size() > 63) return false;
  if (!std::isalnum(static_cast<unsigned char>(v.front())) ||
      !std::isalnum(static_cast<unsigned char>(v.back()))) {
    return false;
  }
  for (char c : v) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
      return false;
  }
  return true;
}

[[noreturn]] void LabelFail(const std::string& why) {
  throw BadRequest("unable to parse requirement: " + why);
}

}  // namespace

LabelSelector LabelSelector::Parse(const std::string& text) {
  LabelSelector sel;
  if (Trim(text).empty()) return sel;
  for (std::string term : SplitTop(text)) {
    term = Trim(term);
    if (term.empty()) LabelFail("found '', expected: identifier");
    Req r;
    if (term[0] == '!') {
      r.key = Trim(term.substr(1));
      r.op = Op::kNotExists;
    } else {
      // The key ends at the first operator character, parenthesis or blank: "tier!=db" gives key
      // "tier" and rest "!=db". With none of them found, rest is empty and the term is a plain
      // existence test.
      size_t p = term.find_first_of("=!<>( \t");
      std::string key = term.substr(0, p);
      std::string rest = p == std::string::npos ? "" : Trim(term.substr(p));
      r.key = key;
      if (rest.empty()) {
        r.op = Op::kExists;
      } else if (rest.rfind("==", 0) == 0 || rest.rfind("!=", 0) == 0) {
        r.op = rest[0] == '!' ? Op::kNotEq : Op::kEq;
        r.values.push_back(Trim(rest.substr(2)));
      } else if (rest[0] == '=') {
        r.op = Op::kEq;
        r.values.push_back(Trim(rest.substr(1)));
      } else if (rest[0] == '<' || rest[0] == '>') {
        r.op = rest[0] == '<' ? Op::kLt : Op::kGt;
        std::string v = Trim(rest.substr(1));
        if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) {
              return std::isdigit(static_cast<unsigned char>(c));
            })) {
          LabelFail("for 'Gt', 'Lt' operators, the value must be an integer");
        }
        r.values.push_back(v);
      } else {
        bool notin = rest.rfind("notin", 0) == 0;
        bool in = !notin && rest.rfind("in", 0) == 0;
        if (!in && !notin)
          LabelFail("found '" + rest + "', expected: in, notin, =, ==, !=, gt, lt");
        r.op = notin ? Op::kNotIn : Op::kIn;
        std::string list = Trim(rest.substr(notin ? 5 : 2));
        if (list.size() < 2 || list.front() != '(' || list.back() != ')') {
          LabelFail("found '" + list + "', expected: '('");
        }
        list = list.substr(1, list.size() - 2);
        size_t start = 0;
        for (;;) {
          size_t c = list.find(',', start);
          std::string v =
              Trim(list.substr(start, c == std::string::npos ? std::string::npos : c - start));
          r.values.push_back(v);
          if (c == std::string::npos) break;
          start = c + 1;
        }
        // Only a lone empty entry, as in "()", is refused. Next to other entries an empty one is
        // kept, so "a in (x,)" also accepts a label whose value is empty.
        if (r.values.size() == 1 && r.values[0].empty()) {
          LabelFail("for 'in', 'notin' operators, values set can't be empty");
        }
      }
    }
    if (!ValidKey(r.key)) {
      LabelFail("key: Invalid value: \"" + r.key +
                "\": name part must consist of alphanumeric characters, '-', '_' or '.'");
    }
    for (const auto& v : r.values) {
      if (!ValidValue(v)) {
        LabelFail("values[0][" + r.key + "]: Invalid value: \"" + v +
                  "\": a valid label must be an empty string or consist of alphanumeric "
                  "characters, '-', '_' or '.'");
      }
    }
    sel.reqs_.push_back(std::move(r));
  }
  return sel;
}

bool LabelSelector::Matches(const StringMap& labels) const {
  for (const auto& r : reqs_) {
    auto it = labels.find(r.key);
    bool has = it != labels.end();
    // Operators differ on a missing label: !=, notin and ! hold when the key is absent, while the
    // others fail. So "env!=prod" matches an object with no env label.
    switch (r.op) {
      case Op::kEq:
        if (!has || it->second != r.values[0]) return false;
        break;
      case Op::kNotEq:
        if (has && it->second == r.values[0]) return false;
        break;
      case Op::kIn:
        if (!has || std::find(r.values.begin(), r.values.end(), it->second) == r.values.end())
          return false;
        break;
      case Op::kNotIn:
        if (has && std::find(r.values.begin(), r.values.end(), it->second) != r.values.end())
          return false;
        break;
      case Op::kExists:
        if (!has) return false;
        break;
      case Op::kNotExists:
        if (has) return false;
        break;
      case Op::kGt:
      case Op::kLt: {
        if (!has) return false;
        long long v = 0;
        // stoll throws for label text that does not start with a number or does not fit long long;
        // such an object does not match, and the request itself goes on.
        try {
          v = std::stoll(it->second);
        } catch (...) {
          return false;
        }
        long long want = std::stoll(r.values[0]);
        if (r.op == Op::kGt ? !(v > want) : !(v < want)) return false;
        break;
      }
    }
  }
  return true;
}

FieldSelector FieldSelector::Parse(const std::string& text) {
  FieldSelector sel;
  if (text.empty()) return sel;
  // Split on unescaped commas, then on the first unescaped operator.
  std::vector<std::string> terms;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    // Copies the backslash together with the character after it, so an escaped comma does not
    // split and the operator search below can still see the escape. The term "a=x\,y" stays whole
    // here, and its value later becomes "x,y".
    if (text[i] == '\\' && i + 1 < text.size()) {
      cur.push_back(text[i]);
      cur.push_back(text[++i]);
    } else if (text[i] == ',') {
      terms.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(text[i]);
    }
  }
  terms.push_back(cur);
  for (const auto& t : terms) {
    size_t op = std::string::npos;
    size_t oplen = 0;
    bool negate = false;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '\\') {
        ++i;
        continue;
      }
      // The first operator from the left wins and later ones belong to the value: "a=b!=c"
      // compares a with "b!=c".
      if (t.compare(i, 2, "!=") == 0) {
        op = i, oplen = 2, negate = true;
        break;
      }
      if (t.compare(i, 2, "==") == 0) {
        op = i, oplen = 2;
        break;
      }
      if (t[i] == '=') {
        op = i, oplen = 1;
        break;
      }
    }
    if (op == std::string::npos || op == 0) {
      throw BadRequest("invalid selector: '" + text + "'; can't understand '" + t + "'");
    }
    std::string value;
    for (size_t i = op + oplen; i < t.size(); ++i) {
      if (t[i] == '\\' && i + 1 < t.size()) ++i;
      value.push_back(t[i]);
    }
    sel.terms_.push_back({t.substr(0, op), negate, value});
  }
  return sel;
}

void FieldSelector::Check(const std::vector<std::string>& supported, FieldErrorStyle style) const {
  // Stops at the first term, in written order, whose field is not listed. The style changes only
  // the wording, and kCore and kCustom share one.
  for (const auto& t : terms_) {
    if (std::find(supported.begin(), supported.end(), t.field) != supported.end()) continue;
    switch (style) {
      case FieldErrorStyle::kCore:
      case FieldErrorStyle::kCustom:
        throw BadRequest("field label not supported: " + t.field);
      case FieldErrorStyle::kReplicaSet:
        throw BadRequest("field label not supported for appsv1.ReplicaSet: " + t.field);
      case FieldErrorStyle::kJob:
        throw BadRequest("field label \"" + t.field + "\" not supported for batchv1.Job");
      case FieldErrorStyle::kDefault:
        throw BadRequest(
            "\"" + t.field +
            "\" is not a known field selector: only \"metadata.name\", \"metadata.namespace\"");
    }
  }
}

bool FieldSelector::Matches(const StringMap& fields) const {
  for (const auto& t : terms_) {
    auto it = fields.find(t.field);
    std::string v = it == fields.end() ? std::string() : it->second;
    // A field missing from the map reads as empty text, so "spec.nodeName=" matches an object that
    // lacks it. The term fails when equality and negate agree: equal with !=, or different with =.
    if ((v == t.value) == t.negate) return false;
  }
  return true;
}

const std::string* FieldSelector::Equals(const std::string& field) const {
  // Gives the first = term for the field, so for "a=1,a=2" it returns "1" and Matches must still
  // be run. The pointer refers into terms_ and is valid only as long as this selector is.
  for (const auto& t : terms_) {
    if (t.field == field && !t.negate) return &t.value;
  }
  return nullptr;
}

}  // namespace ksim

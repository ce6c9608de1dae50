/*
 * Checks field values against comma-separated rule strings and words the failures. For each field
 * ValidateStruct has ParseRules split the string into tags and parameters, then runs Check rule by
 * rule and records the first failure as a FieldError. Error and Translate later build their texts
 * from those records alone. Badly written rules throw std::invalid_argument instead of becoming a
 * field error, which discards the failures gathered so far.
 */
#include "util/validator.h"

#include <arpa/inet.h>

#include <cstring>
#include <stdexcept>

#include "util/text.h"

namespace util {
namespace {

struct Rule {
  std::string tag;
  std::string param;
};

std::vector<Rule> ParseRules(const std::string& rules) {
  std::vector<Rule> out;
  // Split turns an empty text into one empty piece, which would be refused below as an unknown
  // rule, so a field without rules returns here. A stray comma, as in "min=3,", does throw.
  if (rules.empty()) return out;
  for (const std::string& part : Split(rules, ',')) {
    size_t eq = part.find('=');
    // Only the first '=' divides: "min=3" gives tag "min" and parameter "3". Without '=', eq is
    // npos and substr(0, npos) takes the whole part as the tag.
    Rule r{part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1)};
    static const char* kKnown[] = {"required", "omitempty", "min",   "max",   "len",    "alphanum",
                                   "numeric",  "ipv4",      "email", "oneof", "eqfield"};
    bool known = false;
    for (const char* k : kKnown) known = known || r.tag == k;
    if (!known) throw std::invalid_argument("validator: unknown rule " + r.tag);
    bool needs_param = r.tag == "min" || r.tag == "max" || r.tag == "len" || r.tag == "oneof" ||
                       r.tag == "eqfield";
    if (needs_param && r.param.empty()) {
      throw std::invalid_argument("validator: rule " + r.tag + " needs a parameter");
    }
    out.push_back(std::move(r));
  }
  return out;
}

int64_t ParamInt(const Rule& r) {
  try {
    size_t used = 0;
    int64_t v = std::stoll(r.param, &used);
    // stoll stops at the first character it cannot use: "12x" yields 12 with used at 2 of 3.
    // Throwing here leads into the catch below, so trailing text, missing digits and overflow all
    // end in the same message naming the rule.
    if (used != r.param.size()) throw std::invalid_argument("");
    return v;
  } catch (const std::exception&) {
    throw std::invalid_argument("validator: rule " + r.tag + " needs a number");
  }
}

bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsAsciiAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether one rule holds for the field.
bool Check(const Rule& r, const ValidatedField& f, const std::vector<ValidatedField>& all) {
  if (f.number) {
    int64_t v = *f.number;
    // Zero counts as unset for a number, in line with `empty` in ValidateStruct, so "required"
    // refuses it.
    if (r.tag == "required") return v != 0;
    if (r.tag == "min") return v >= ParamInt(r);
    if (r.tag == "max") return v <= ParamInt(r);
    if (r.tag == "len") return v == ParamInt(r);
    if (r.tag == "numeric") return true;
    if (r.tag == "oneof") {
      for (const std::string& o : Split(r.param, ' ')) {
        // The comparison is between decimal texts, so an option written "02" does not match 2.
        // Skipping empty pieces tolerates repeated spaces in the list.
        if (!o.empty() && o == std::to_string(v)) return true;
      }
      return false;
    }
    if (r.tag == "eqfield") {
      for (const ValidatedField& other : all) {
        // The first field with that name decides, and a number never equals a text. A name that is
        // not in the list fails the rule instead of throwing.
        if (other.name == r.param) return other.number && *other.number == v;
      }
      return false;
    }
    return false;  // text rules on a number never hold
  }
  const std::string& s = f.text;
  if (r.tag == "required") return !s.empty();
  // The cast keeps the comparison signed; against an unsigned count, a negative parameter would
  // turn into a huge value.
  if (r.tag == "min") return int64_t(RuneCount(s)) >= ParamInt(r);
  if (r.tag == "max") return int64_t(RuneCount(s)) <= ParamInt(r);
  if (r.tag == "len") return int64_t(RuneCount(s)) == ParamInt(r);
  if (r.tag == "alphanum") return IsAlphanum(s);
  if (r.tag == "numeric") return IsNumeric(s);
  if (r.tag == "ipv4") return IsIPv4(s);
  if (r.tag == "email") return IsEmail(s);
  if (r.tag == "oneof") {
    for (const std::string& o : Split(r.param, ' ')) {
      // Without the emptiness test, a doubled space in the option list would let an empty text
      // match.
      if (!o.empty() && o == s) return true;
    }
    return false;
  }
  if (r.tag == "eqfield") {
    for (const ValidatedField& other : all) {
      if (other.name == r.param) return !other.number && other.text == s;
    }
    return false;
  }
  // A tag added to kKnown without a case in Check ends up here and fails whenever it is evaluated;
  // it would need wording in Message as well.
  return false;
}

// Works on its own copy of the template and fills the first occurrence of each placeholder. A
// missing placeholder is skipped, so templates without {1} can pass "".
std::string Replace(std::string text, const std::string& a, const std::string& b) {
  auto put = [&](const std::string& key, const std::string& val) {
    size_t p = text.find(key);
    if (p != std::string::npos) text.replace(p, key.size(), val);
  };
  put("{0}", a);
  put("{1}", b);
  return text;
}

std::string Message(const FieldError& e) {
  const std::string& t = e.tag;
  if (t == "required") return Replace("{0}为必填字段", e.field, "");
  // min, max and len speak of the value for numbers and of the character count for texts; with
  // min=3 a number gets "最小只能为3" and a text "长度必须至少为3个字符". Other tags on a number fall through to
  // the shared wording.
  if (e.is_number) {
    if (t == "min") return Replace("{0}最小只能为{1}", e.field, e.param);
    if (t == "max") return Replace("{0}必须小于或等于{1}", e.field, e.param);
    if (t == "len") return Replace("{0}必须等于{1}", e.field, e.param);
  }
  if (t == "min") return Replace("{0}长度必须至少为{1}", e.field, e.param + "个字符");
  if (t == "max") return Replace("{0}长度不能超过{1}", e.field, e.param + "个字符");
  if (t == "len") return Replace("{0}长度必须是{1}", e.field, e.param + "个字符");
  if (t == "alphanum") return Replace("{0}只能包含字母和数字", e.field, "");
  if (t == "eqfield") return Replace("{0}必须等于{1}", e.field, e.param);
  if (t == "oneof") return Replace("{0}必须是[{1}]中的一个", e.field, e.param);
  if (t == "numeric") return Replace("{0}必须是一个有效的数值", e.field, "");
  if (t == "email") return Replace("{0}必须是一个有效的邮箱", e.field, "");
  if (t == "ipv4") return Replace("{0}必须是一个有效的IPv4地址", e.field, "");
  return e.field + " failed on " + t;
}

}  // namespace

bool IsAlphanum(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsAsciiAlnum(c)) return false;
  }
  return true;
}

// Digits are needed before the point and, if there is one, after it: "-12.50" passes, while ".5",
// "5." and "1e3" fail.
bool IsNumeric(const std::string& s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits_start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == digits_start) return false;
  if (i < s.size() && s[i] == '.') {
    size_t frac = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == frac) return false;
  }
  return i == s.size();
}

bool IsIPv4(const std::string& s) {
  // Dotted quad as Go's ParseIP reads it (no leading zeros), or an IPv4-mapped IPv6 text.
  auto dotted = [](std::string_view t) {
    std::vector<std::string> parts = Split(t, '.');
    if (parts.size() != 4) return false;
    for (const std::string& p : parts) {
      // At most three characters, then digits only, means stoi below can neither throw nor
      // overflow. A lone "0" is accepted, "01" is not.
      if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0')) return false;
      for (char c : p) {
        if (c < '0' || c > '9') return false;
      }
      if (std::stoi(p) > 255) return false;
    }
    return true;
  };
  if (dotted(s)) return true;
  if (s.find(':') == std::string::npos || s.size() > 64) return false;
  unsigned char buf[16];
  if (inet_pton(AF_INET6, s.c_str(), buf) != 1) return false;
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(buf, kMapped, 12) == 0;
}

bool IsEmail(const std::string& s) {
  size_t at = s.find('@');
  if (at == std::string::npos || at == 0 || s.find('@', at + 1) != std::string::npos) {
    return false;
  }
  auto unicode = [](unsigned char c) { return c >= 0x80; };
  // Local part: dot-separated non-empty atoms of the RFC 5322 "atext" characters.
  std::string local = s.substr(0, at);
  // Split keeps empty pieces, so a leading, trailing or doubled dot shows up as an empty atom and
  // is refused.
  for (const std::string& atom : Split(local, '.')) {
    if (atom.empty()) return false;
    for (unsigned char c : atom) {
      if (!IsAsciiAlnum(c) && !unicode(c) && !std::strchr("!#$%&'*+-/=?^_`{|}~", c)) return false;
    }
  }
  // Domain: labels and a top-level label that starts and ends with a letter.
  std::string domain = s.substr(at + 1);
  // One closing dot is dropped, so "example.com." is judged as "example.com".
  if (!domain.empty() && domain.back() == '.') domain.pop_back();
  size_t dot = domain.rfind('.');
  // A domain needs a dot, so "user@localhost" fails. Refusing a dot in first place also keeps head
  // non-empty for the front() and back() calls below.
  if (dot == std::string::npos || dot == 0) return false;
  std::string head = domain.substr(0, dot), tld = domain.substr(dot + 1);
  auto inner = [&](unsigned char c) {
    return IsAsciiAlnum(c) || unicode(c) || c == '-' || c == '.' || c == '~' || c == '_';
  };
  // tld is empty when the domain ended in two dots, since only one was removed; that test must
  // precede front() and back().
  if (tld.empty() || !(IsAsciiAlpha(tld.front()) || unicode(tld.front())) ||
      !(IsAsciiAlpha(tld.back()) || unicode(tld.back()))) {
    return false;
  }
  for (unsigned char c : tld) {
    if (!inner(c) || c == '.') return false;
  }
  if (!(IsAsciiAlnum(head.front()) || unicode(head.front())) ||
      !(IsAsciiAlnum(head.back()) || unicode(head.back()))) {
    return false;
  }
  for (unsigned char c : head) {
    if (!inner(c)) return false;
  }
  return true;
}

std::string ValidationErrors::Error() const {
  std::string out;
  for (const FieldError& e : errors_) {
    if (!out.empty()) out += '\n';
    out += "Key: '" + e.struct_name + "." + e.field + "' Error:Field validation for '" + e.field +
           "' failed on the '" + e.tag + "' tag";
  }
  return out;
}

std::map<std::string, std::string> ValidationErrors::Translate() const {
  std::map<std::string, std::string> out;
  // Entries are keyed by field name, so a later error under the same name replaces the earlier
  // one, and the result is in name order rather than field order.
  for (const FieldError& e : errors_) out[e.field] = Message(e);
  return out;
}

ValidationErrors ValidateStruct(const std::string& struct_name,
                                const std::vector<ValidatedField>& fields) {
  ValidationErrors errs;
  for (const ValidatedField& f : fields) {
    // All of a field's rules are parsed before its value is looked at, so an unknown tag throws
    // even if the value would pass. A non-numeric parameter shows only once its rule is evaluated.
    std::vector<Rule> rules = ParseRules(f.rules);
    bool empty = f.number ? *f.number == 0 : f.text.empty();
    for (const Rule& r : rules) {
      if (r.tag == "omitempty") {
        // Position matters: omitempty skips only the rules after it. An empty text under
        // "min=3,omitempty" still fails on min.
        if (empty) break;
        continue;
      }
      if (!Check(r, f, fields)) {
        errs.Add(FieldError{struct_name, f.name, r.tag, r.param, f.number.has_value()});
        // With "required,min=3,max=12" and the text "ab", required holds, min fails on 2 >= 3 and
        // is recorded, and max is not tried.
        break;
      }
    }
  }
  return errs;
}

}  // namespace util

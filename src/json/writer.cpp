/*
 * Builds JSON text by appending to one string. Value methods first call BeforeValue(), which adds
 * the comma and line break that the position needs, and then write their own text. A stack of open
 * containers records whether each is an object and whether it is still empty, while after_key_
 * tells that a key has just been written. Calls must nest properly, since an End call pops the
 * innermost level without checking its kind. Raw() feeds existing JSON text through the same
 * calls, so both routes share one layout.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
size_t Utf8SeqLen(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong forms, so two-byte sequences begin at C2. Those two, stray
  // continuation bytes and F5 to FF all reach the final return of 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    auto c1 = static_cast<unsigned char>(s[i + 1]);
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    auto c1 = static_cast<unsigned char>(s[i + 1]);
    // F0 followed by less than 90 encodes a value below U+10000, which fits in three bytes; F4
    // followed by more than 8F would go past U+10FFFF.
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 > 0x8F) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    size_t n = Utf8SeqLen(s, i);
    // Only one byte is skipped, so a valid character right after a broken sequence is kept. A
    // cut-off E2 82 at the end of the input gives two replacements, one for each byte.
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 break JavaScript string literals; Go escapes them.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

// Splits the shortest scientific form into bare digits and a decimal exponent, then lays them out
// again. NaN and the infinities throw before anything is appended to out.
void AppendDouble(std::string& out, double v) {
  if (std::isnan(v) || std::isinf(v)) {
    throw std::invalid_argument("json: unsupported value: " +
                                std::string(std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf")));
  }
  // Go writes the shortest digits that read back as the same double, in 'f' form between
  // 1e-6 and 1e21 (padding with zeros, so 2^63 is 9223372036854776000, not its exact
  // value) and in 'e' form outside.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));  // "-1.2345e+06"
  bool negative = !sci.empty() && sci[0] == '-';
  if (negative) sci.remove_prefix(1);
  size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  // from_chars accepts a '-' but not a '+', so the plus sign is stepped over. "1.2345e+06" yields
  // digits "12345" and exponent 6.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp10);
  double a = std::fabs(v);
  if (negative) out.push_back('-');
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out.append(".").append(digits, 1);
    out.push_back('e');
    out.push_back(exp10 < 0 ? '-' : '+');
    int e = exp10 < 0 ? -exp10 : exp10;
    out += std::to_string(e);  // "1e-7": encoding/json drops the exponent's leading zero
    return;
  }
  // The sign is already written at this point, so negative zero comes out as "-0".
  if (a == 0) {
    out.push_back('0');
    return;
  }
  if (exp10 >= 0) {
    // The integer part has exp10 + 1 digits. 1234.5 has digits "12345" and exponent 3, so the
    // point goes after four digits; 2^63 has 16 digits and exponent 18, so three zeros are added.
    size_t int_len = static_cast<size_t>(exp10) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
    } else {
      out.append(digits, 0, int_len).append(".").append(digits, int_len);
    }
  } else {
    // 0.00012 has digits "12" and exponent -4, so three zeros follow the point.
    out.append("0.").append(static_cast<size_t>(-exp10 - 1), '0').append(digits);
  }
}

void Writer::Newline() {
  out_.push_back('\n');
  out_.append(stack_.size() * 2, ' ');
}

// A value after a key belongs on the key's line, so it only clears the flag. Otherwise the first
// item of a container gets no comma and later ones do; at top level nothing is added.
void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& l = stack_.back();
  if (!l.empty) out_.push_back(',');
  l.empty = false;
  if (indent_) Newline();
}

void Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  stack_.push_back({true});
}

// The level is popped before Newline() so that the closing brace is indented like the line that
// opened it. An empty object stays "{}" even when indenting. A level must be open, because back()
// on an empty stack is undefined.
void Writer::EndObject() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (indent_ && !empty) Newline();
  out_.push_back('}');
}

void Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  stack_.push_back({false});
}

void Writer::EndArray() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (indent_ && !empty) Newline();
  out_.push_back(']');
}

// The key takes the comma and line break of the whole pair; after_key_ then stops the value from
// adding its own.
void Writer::Key(std::string_view key) {
  BeforeValue();
  AppendQuoted(out_, key);
  out_ += indent_ ? ": " : ":";
  after_key_ = true;
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

void Writer::Bool(bool v) {
  BeforeValue();
  out_ += v ? "true" : "false";
}

void Writer::Int(int64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::Uint(uint64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::Double(double v) {
  BeforeValue();
  AppendDouble(out_, v);
}

void Writer::String(std::string_view v) {
  BeforeValue();
  AppendQuoted(out_, v);
}

// Replays the text token by token. Whitespace, commas and colons of the input are dropped and
// written anew, while numbers and literals are copied as spelled, so 1.0 stays 1.0. Nothing is
// validated here: the caller must pass valid JSON.
void Writer::Raw(std::string_view t) {
  size_t i = 0;
  auto skip_ws = [&] {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\r' || t[i] == '\t')) ++i;
  };
  // Copies a string token as it stands but with Go's HTML escaping applied.
  auto copy_string = [&](bool as_key) {
    if (!as_key) BeforeValue();
    size_t start = i++;
    while (i < t.size() && t[i] != '"') {
      // A backslash takes the next character with it, so an escaped quote does not end the token.
      i += (t[i] == '\\') ? 2 : 1;
    }
    ++i;
    std::string_view tok = t.substr(start, i - start);
    for (size_t k = 0; k < tok.size(); ++k) {
      char c = tok[k];
      if (c == '<' || c == '>' || c == '&') {
        out_ += "\\u00";
        out_.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
        out_.push_back(kHex[c & 0xF]);
      } else if (c == '\xE2' && k + 2 < tok.size() && tok[k + 1] == '\x80' &&
                 (tok[k + 2] == '\xA8' || tok[k + 2] == '\xA9')) {
        out_ += tok[k + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        k += 2;
      } else {
        out_.push_back(c);
      }
    }
  };
  while (true) {
    skip_ws();
    if (i >= t.size()) break;
    char c = t[i];
    switch (c) {
      case '{':
        BeginObject();
        ++i;
        break;
      case '}':
        EndObject();
        ++i;
        break;
      case '[':
        BeginArray();
        ++i;
        break;
      case ']':
        EndArray();
        ++i;
        break;
      case ',':
        ++i;
        break;
      case ':':
        ++i;
        break;
      case '"': {
        // Inside an object a string is a key unless a key is already waiting for its value.
        bool is_key = !stack_.empty() && stack_.back().is_object && !after_key_;
        if (is_key) {
          BeforeValue();
          copy_string(true);
          out_ += indent_ ? ": " : ":";
          after_key_ = true;
        } else {
          copy_string(false);
        }
        break;
      }
      default: {
        BeforeValue();
        size_t start = i;
        while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' &&
               t[i] != '\n' && t[i] != '\r' && t[i] != '\t') {
          ++i;
        }
        out_.append(t.substr(start, i - start));
      }
    }
  }
}

}  // namespace json

/*
 * Stateless helpers that join, split, trim, case-fold, count and quote text. None keeps state of
 * its own between calls, and StrInArray is the only one that changes its argument. TrimSpace
 * returns a view into the caller's buffer, so its result must not outlive that buffer; the other
 * text results are owned strings. Case folding in ToLower and IEquals touches ASCII letters alone.
 */
#include "util/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace util {

std::pair<std::string, int> ArrayToString(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    out += items[i];
  }
  // The count tells apart what the text cannot: an empty list and a list of one empty string both
  // join to "", with counts 0 and 1. Commas inside an item are not escaped.
  return {out, static_cast<int>(items.size())};
}

bool StrInArray(const std::string& s, std::vector<std::string>& items) {
  // Sort and search both use std::string's operator<, which bisection depends on. Duplicates stay
  // in the list.
  std::sort(items.begin(), items.end());
  return std::binary_search(items.begin(), items.end(), s);
}

std::string MapToString(const std::map<std::string, std::string>& m) {
  std::string out;
  for (const auto& [k, v] : m) {
    // Testing the output works as a first-entry check because each entry adds at least ": ", even
    // with an empty key and value.
    if (!out.empty()) out += "; ";
    out += k;
    out += ": ";
    out += v;
  }
  return out;
}

namespace {
// Decodes the last UTF-8 character's length; 0 when the tail is not a valid character.
size_t LastRuneLen(std::string_view s) {
  if (s.empty()) return 0;
  size_t n = s.size();
  // Plain char may be signed, so bytes are widened through unsigned char; otherwise the
  // comparisons with 0x80 and above would go wrong.
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (b(n - 1) < 0x80) return 1;
  // Walk back over at most three continuation bytes to the lead byte.
  size_t start = n - 1;
  int conts = 0;
  while (start > 0 && (b(start) & 0xC0) == 0x80 && conts < 3) {
    --start;
    ++conts;
  }
  if ((b(start) & 0xC0) == 0x80) return 0;
  unsigned char lead = b(start);
  size_t want = lead >= 0xF0 && lead <= 0xF4  ? 4
                : lead >= 0xE0                ? 3
                : lead >= 0xC2 && lead < 0xE0 ? 2
                                              : 0;
  // The length the lead byte announces must match the bytes walked over: a tail of E2 82 wants 3
  // but spans 2, giving 0. Past this line the sequence has at least two bytes, so reading start +
  // 1 stays inside the text.
  if (want == 0 || want != n - start) return 0;
  unsigned char c1 = b(start + 1);
  // These second-byte limits refuse overlong forms (E0, F0), surrogates (ED) and values above
  // U+10FFFF (F4). ED A0 80, for instance, would be U+D800.
  if (lead == 0xE0 && c1 < 0xA0) return 0;
  if (lead == 0xED && c1 > 0x9F) return 0;
  if (lead == 0xF0 && c1 < 0x90) return 0;
  if (lead == 0xF4 && c1 > 0x8F) return 0;
  return want;
}
}  // namespace

std::string TrimLastChar(std::string_view s) {
  size_t n = LastRuneLen(s);
  return std::string(s.substr(0, s.size() - n));
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, p - start));
    // After a trailing separator, start equals s.size(): find gives npos and substr an empty
    // piece, so "a," splits into "a" and "".
    start = p + 1;
  }
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  // Emptiness is tested first because front() and back() are undefined on an empty view.
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

bool IEquals(std::string_view a, std::string_view b) {
  // ASCII folding never changes a length, so texts of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    bool ok = i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    }
    // A broken sequence moves on by one byte, so the bytes after it are tried afresh: E2 82 at the
    // end of the text counts as two.
    i += ok ? len : 1;
    ++n;
  }
  return n;
}

std::string ErrnoText(int error_number) {
  std::string s = std::strerror(error_number);
  // The cast matters: tolower is undefined for negative values other than EOF.
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string GoQuote(std::string_view s) {
  std::string out = "\"";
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
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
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
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // One UTF-8 sequence: kept when well formed and printable, else escaped.
    size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
    uint32_t cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0f : c & 0x1f;
    bool ok = len > 0 && i + len <= s.size() && c <= 0xf4;
    for (size_t k = 1; ok && k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      ok = (cc & 0xc0) == 0x80;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // The decoded value is checked for overlong forms, the Unicode limit and surrogates. Two-byte
    // overlongs never get here, since lead bytes below C2 have length 0.
    ok = ok && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10ffff)) &&
         !(cp >= 0xd800 && cp <= 0xdfff);
    if (!ok) {
      // Only the lead byte is escaped and the next byte starts a new attempt, so E2 followed by
      // "A" at the end gives \xe2A.
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    // Well-formed but invisible or line-breaking characters are escaped too. The listed values all
    // fit in four hex digits.
    if (cp < 0xa0 || cp == 0xad || cp == 0x2028 || cp == 0x2029 || cp == 0xfeff) {
      out += fmt::format("\\u{:04x}", cp);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += "\"";
  return out;
}

}  // namespace util

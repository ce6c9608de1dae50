/*
 * Looks up values in a parsed request and decodes them. Param and FormValue split the encoded text
 * first and decode afterwards, so an escaped "&" or "=" stays part of its name or value. Lookups
 * return copies, with "" for both an absent and an empty value.
 */
#include "web/request.h"

#include "util/text.h"

namespace web {
namespace {

// Value of one hex digit, or -1, which makes PercentDecode keep the "%" as text.
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Both digits must lie inside the text: "%41" becomes "A", while "%4" at the end is kept.
    if (c == '%' && i + 2 < s.size()) {
      int h = HexVal(s[i + 1]), l = HexVal(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

std::string FormValue(std::string_view encoded, std::string_view name) {
  size_t start = 0;
  // With "a=1&" the last round starts at the very end and sees an empty pair, which substr allows.
  while (start <= encoded.size()) {
    size_t amp = encoded.find('&', start);
    std::string_view pair =
        encoded.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    size_t eq = pair.find('=');
    std::string key = PercentDecode(pair.substr(0, eq), true);
    if (key == name) {
      // "a" without "=" counts as present with an empty value, and the search stops there.
      return eq == std::string_view::npos ? std::string()
                                          : PercentDecode(pair.substr(eq + 1), true);
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return {};
}

std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (util::IEquals(k, name)) return v;
  }
  return {};
}

std::string Request::Param(std::string_view name) const {
  std::string v = FormValue(query, name);
  // An empty query value counts as absent, so "?id=" still lets the form body supply the id.
  if (!v.empty()) return v;
  std::string ct = util::ToLower(Header("Content-Type"));
  // A prefix test, so that "; charset=utf-8" may follow the type.
  if (ct.rfind("application/x-www-form-urlencoded", 0) == 0) return FormValue(body, name);
  return {};
}

std::string Request::Cookie(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (!util::IEquals(k, "Cookie")) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = util::TrimSpace(rest.substr(0, semi));
      size_t eq = part.find('=');
      if (eq != std::string_view::npos && part.substr(0, eq) == name) {
        std::string_view val = part.substr(eq + 1);
        // The size test keeps a lone quote from being taken for a pair.
        if (val.size() >= 2 && val.front() == '"' && val.back() == '"')
          val = val.substr(1, val.size() - 2);
        return std::string(val);
      }
      if (semi == std::string_view::npos) break;
      rest = rest.substr(semi + 1);
    }
  }
  return {};
}

// Replaces the first header of that name, ignoring case, or appends a new one.
void Response::SetHeader(std::string_view name, std::string_view value) {
  for (auto& [k, v] : headers) {
    if (util::IEquals(k, name)) {
      v = std::string(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::string(value));
}

}  // namespace web

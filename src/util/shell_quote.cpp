/*
 * Ends the quoting at each single quote, escapes it and reopens: it's becomes 'it'\''s'.
 */
#include "util/shell_quote.h"

namespace util {

std::string ShellQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('\'');
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace util

// Small text helpers shared by handlers.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace util {

// Joins with "," and returns the number of elements; an empty list gives {"", 0}.
std::pair<std::string, int> ArrayToString(const std::vector<std::string>& items);

// Whether `items` holds exactly `s`. Sorts the caller's list in place (ascending byte
// order) and searches it by bisection; callers see their list sorted afterwards.
bool StrInArray(const std::string& s, std::vector<std::string>& items);

// "key: value" entries joined with "; " (order is that of the map).
std::string MapToString(const std::map<std::string, std::string>& m);

// The text without its last UTF-8 character; an empty text, or one whose last byte does
// not end a valid UTF-8 character, comes back unchanged.
std::string TrimLastChar(std::string_view s);

// Splits at every `sep`; an empty text gives one empty piece (like Go's strings.Split).
std::vector<std::string> Split(std::string_view s, char sep);

std::string ToLower(std::string_view s);
std::string_view TrimSpace(std::string_view s);
bool IEquals(std::string_view a, std::string_view b);

// Go's %q of a text: control characters and invalid UTF-8 escaped, so outside text can
// be shown in a message or a log line as it is.
std::string GoQuote(std::string_view s);

// strerror's text as Go words system errors: "no such file or directory".
std::string ErrnoText(int error_number);

// Number of Unicode characters (invalid bytes count one each, as Go's utf8 does).
size_t RuneCount(std::string_view s);

}  // namespace util

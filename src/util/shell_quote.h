// Quoting of outside text for a bash command line.
#pragma once

#include <string>
#include <string_view>

namespace util {

// One shell word that bash takes literally: the text in single quotes, each ' written as
// '\''. The empty text gives ''.
std::string ShellQuote(std::string_view s);

}  // namespace util

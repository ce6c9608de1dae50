// Reading a whole file.
#pragma once

#include <string>

namespace util {

// The content of the file at `path`. When it cannot be opened or read, returns "" and sets
// *error (when given) to Go's wording, "open <path>: no such file or directory"; *error is
// left untouched on success.
std::string ReadFile(const std::string& path, std::string* error = nullptr);

}  // namespace util

// Answers compressed as the API server compresses them: gzip at level 1 for bodies over
// 128 KiB when the client accepts gzip.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ksim {

inline constexpr size_t kGzipThreshold = 128 * 1024;

// True when an Accept-Encoding value lists gzip (with a non-zero q).
bool AcceptsGzip(std::string_view accept_encoding);
std::string Gzip(std::string_view data, int level = 1);

}  // namespace ksim

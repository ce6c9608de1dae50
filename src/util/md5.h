// MD5 digests (OpenSSL EVP). Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace util {

// 32 lower-case hexadecimal digits of the MD5 digest of `data`.
std::string Md5Hex(std::string_view data);

}  // namespace util

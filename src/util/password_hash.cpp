#include "util/password_hash.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace util {
namespace {

constexpr size_t kSaltLen = 16;
constexpr size_t kHashLen = 32;

}  // namespace

const Argon2Params& DefaultArgon2Params() {
  static const Argon2Params p;
  return p;
}

std::string HashArgon2id(std::string_view password, const Argon2Params& p) {
  unsigned char salt[kSaltLen];
  if (RAND_bytes(salt, sizeof salt) != 1) throw std::runtime_error("password hash: no random salt");
  size_t len =
      argon2_encodedlen(p.time_cost, p.memory_kib, p.parallelism, kSaltLen, kHashLen, Argon2_id);
  std::vector<char> out(len);
  int rc =
      argon2id_hash_encoded(p.time_cost, p.memory_kib, p.parallelism, password.data(),
                            password.size(), salt, sizeof salt, kHashLen, out.data(), out.size());
  if (rc != ARGON2_OK) {
    throw std::runtime_error(std::string("password hash: ") + argon2_error_message(rc));
  }
  return std::string(out.data());
}

bool VerifyArgon2id(std::string_view password, const std::string& encoded) {
  if (!IsArgon2idHash(encoded)) return false;
  return argon2id_verify(encoded.c_str(), password.data(), password.size()) == ARGON2_OK;
}

bool IsArgon2idHash(std::string_view stored) { return stored.starts_with("$argon2id$"); }

bool IsMd5Hex(std::string_view stored) {
  if (stored.size() != 32) return false;
  for (char c : stored) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace util

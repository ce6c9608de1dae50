// Stored passwords encrypted at rest: AES-256-GCM under the server's secret key.
//
// Stored form: "enc:v1:" + the key id (8 hex digits: the start of the key's SHA-256) + ":" +
// base64(12-byte nonce | ciphertext | 16-byte tag). A value without the marker is a plain
// text written before a key was configured (or while none is): it opens as itself.
// Without a key, Seal leaves texts as they are, so the server works as it did.
//
// The key (64 hexadecimal digits, e.g. `openssl rand -hex 32`) is read from the file named
// by "secret_key_file"; a key named by "previous_secret_key_file" only opens values sealed
// under it (key rotation). Without "secret_key_file" the server keeps a key of its own in
// its data folder (data/secret.key, made at first start). A key file that group or others
// may open is warned about. Errors throw SecretError with a text fit for an answer; the
// text never holds a secret. Key bytes are wiped when their holder is dropped.
//
// Thread safety: a SecretBox is immutable once built; the process-wide one is set at
// start-up and read-only afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace util {

class Config;

class SecretError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SecretKey {
  std::array<unsigned char, 32> bytes{};
  std::string id;  // 8 hex digits

  SecretKey() = default;
  SecretKey(const SecretKey&) = default;
  SecretKey(SecretKey&&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  SecretKey& operator=(SecretKey&&) = default;
  ~SecretKey();  // wipes the bytes

  // Parses 64 hexadecimal digits (surrounding white space allowed).
  static SecretKey FromHex(std::string_view text, const std::string& origin);
  // Reads a key file; throws SecretError naming the file and what is wrong with it.
  static SecretKey FromFile(const std::string& path);
};

inline constexpr std::string_view kSealedMarker = "enc:v1:";

class SecretBox {
 public:
  SecretBox() = default;
  explicit SecretBox(SecretKey current, std::optional<SecretKey> previous = std::nullopt);

  // From "secret_key_file" and "previous_secret_key_file"; no file named: no key.
  static SecretBox FromConfig(const Config& conf);

  bool has_key() const { return current_.has_value(); }
  const std::string& key_id() const;

  // The stored form of `plain`: sealed under the current key, or `plain` itself without a
  // key. "" stays "". Throws SecretError when the sealed form would not fit `max_stored`
  // characters (the column width).
  std::string Seal(std::string_view plain, size_t max_stored = 255) const;
  // The plain text of a stored value. Throws SecretError when it is sealed under a key that
  // is not configured (a wrong key), does not authenticate, or is damaged.
  std::string Open(std::string_view stored) const;

  static bool IsSealed(std::string_view stored) { return stored.starts_with(kSealedMarker); }
  // Sealed under the current key (so resealing would change nothing).
  bool IsCurrent(std::string_view stored) const;
  // The longest plain text (in bytes) whose sealed form fits `max_stored` characters.
  static size_t MaxPlainBytes(size_t max_stored = 255);

 private:
  const SecretKey* KeyFor(std::string_view id) const;

  std::optional<SecretKey> current_;
  std::optional<SecretKey> previous_;
};

// The process-wide box (no key until start-up sets one).
const SecretBox& Secrets();
void SetSecrets(SecretBox box);

// The server's own key file in `data_dir`, when no secret_key_file is configured.
inline constexpr std::string_view kOwnKeyFileName = "secret.key";

// Start-up: builds the box from the configuration and installs it. Without a configured
// key it uses `data_dir`/secret.key, making it (64 hex digits, mode 0600) when missing,
// and logs where the key is; only when no key can be made there (no such folder, not
// writable) it logs a warning and passwords are stored as plain text. A key file that
// cannot be used is logged and returns false (start-up stops: the operator asked for
// encryption).
bool LoadSecrets(const Config& conf, const std::string& data_dir = "./data");

// Shorthands over Secrets().
std::string SealSecret(std::string_view plain, size_t max_stored = 255);
std::string OpenSecret(std::string_view stored);

}  // namespace util

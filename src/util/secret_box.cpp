/*
 * Encrypts passwords for storage, opens them again, and obtains the key at start-up. LoadSecrets
 * picks or makes a key file, builds a SecretBox from it and installs that as the process-wide box.
 * SealSecret and OpenSecret go through the installed box, so LoadSecrets has to run first: until
 * then Seal passes texts through unencrypted. The key id written into a sealed value lets Open
 * choose between the current and the previous key, while Seal uses the current one alone.
 */
#include "util/secret_box.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "util/config.h"
#include "util/log.h"

namespace util {
namespace {

constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
// Counted in hex digits, so the id covers 4 bytes of the digest.
constexpr size_t kKeyIdLen = 8;
constexpr size_t kMaxKeyFile = 4096;

// Frees the context on every way out, throws included. ctx is null when the allocation failed, so
// Seal and Open test it before their first EVP call.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

std::string Hex(const unsigned char* p, size_t n) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

// Gives -1 for a character that is no hex digit; FromHex tests the sign.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Base64(const std::string& raw) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends: 177 bytes need 236 + 1. The resize below drops the NUL.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()),
                          static_cast<int>(raw.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> Unbase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  for (char c : text) {
    // EVP_DecodeBlock skips white space at the ends, which would upset the length arithmetic
    // below, so such characters are refused first.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') {
      return std::nullopt;
    }
  }
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  // "TQ==" decodes to 3 bytes; taking off a pad of 2 leaves the 1 real byte.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

SecretBox& Global() {
  static SecretBox box;
  return box;
}

}  // namespace

// The error names the origin but not the text, which may be nearly a whole key.
SecretKey SecretKey::FromHex(std::string_view text, const std::string& origin) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  SecretKey k;
  // The length is settled before the loop, which keeps text[2 * i + 1] in range.
  bool ok = text.size() == 2 * k.bytes.size();
  for (size_t i = 0; ok && i < k.bytes.size(); ++i) {
    int hi = HexValue(text[2 * i]), lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      ok = false;
    } else {
      k.bytes[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
  }
  if (!ok) {
    OPENSSL_cleanse(k.bytes.data(), k.bytes.size());
    throw SecretError("secret key " + origin +
                      ": expected 64 hexadecimal digits (make one with: openssl rand -hex 32)");
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(k.bytes.data(), k.bytes.size(), digest, &len, EVP_sha256(), nullptr);
  // The id depends on the key bytes alone, so a key file that is moved or renamed still matches
  // the values sealed under it.
  k.id = Hex(digest, kKeyIdLen / 2);
  return k;
}

SecretKey::~SecretKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

SecretKey SecretKey::FromFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SecretError("secret key file " + path + ": " + std::strerror(errno));
  struct stat st {};
  // Taken from the open descriptor, so the mode is that of the very file being read. 0640 & 077 is
  // 040 and warns, 0600 gives 0; the key is used either way.
  if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) {
    // Anyone who reads it reads every stored password.
    LOG_WARN(
        fmt::format("secret key file {} may be read by group or others (mode {:04o}): "
                    "chmod 600 it",
                    path, st.st_mode & 07777));
  }
  // Caps the read at 4097 bytes, however large the file is.
  std::string text(kMaxKeyFile + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  text.resize(got);
  // The hex text is as secret as the key, so it is wiped whether parsing succeeds or throws.
  try {
    SecretKey k = FromHex(text, "file " + path);
    OPENSSL_cleanse(text.data(), text.size());
    return k;
  } catch (...) {
    OPENSSL_cleanse(text.data(), text.size());
    throw;
  }
}

SecretBox::SecretBox(SecretKey current, std::optional<SecretKey> previous)
    : current_(std::move(current)), previous_(std::move(previous)) {}

SecretBox SecretBox::FromConfig(const Config& conf) {
  std::string current = conf.String("secret_key_file");
  std::string previous = conf.String("previous_secret_key_file");
  if (current.empty()) {
    // A previous key only opens old values; with no current key there would be nothing to seal new
    // ones under.
    if (!previous.empty()) {
      throw SecretError("previous_secret_key_file is set but secret_key_file is not");
    }
    return SecretBox();
  }
  std::optional<SecretKey> old;
  if (!previous.empty()) old = SecretKey::FromFile(previous);
  return SecretBox(SecretKey::FromFile(current), std::move(old));
}

// Returns a reference, hence the static empty string for a box without a key.
const std::string& SecretBox::key_id() const {
  static const std::string kNone;
  return current_ ? current_->id : kNone;
}

// Works back from the column width. For 255: the head is 7 + 8 + 1 = 16, the remaining 239
// characters hold 59 whole base64 groups or 177 bytes, and nonce and tag take 28, leaving 149.
// Below 56 characters the result is 0, which also keeps the unsigned subtraction from wrapping.
size_t SecretBox::MaxPlainBytes(size_t max_stored) {
  size_t head = kSealedMarker.size() + kKeyIdLen + 1;
  if (max_stored < head + 4 * ((kNonceLen + kTagLen + 2) / 3)) return 0;
  return 3 * ((max_stored - head) / 4) - kNonceLen - kTagLen;
}

std::string SecretBox::Seal(std::string_view plain, size_t max_stored) const {
  if (!current_ || plain.empty()) return std::string(plain);
  // Checked before any encryption, so an overlong password is refused rather than cut by the
  // column; a cut value would no longer authenticate.
  if (plain.size() > MaxPlainBytes(max_stored)) {
    throw SecretError("密码过长：加密保存时最多" + std::to_string(MaxPlainBytes(max_stored)) +
                      "个字节");
  }
  // Laid out as nonce, ciphertext, tag. GCM ciphertext is as long as the plain text, so the
  // offsets are known beforehand.
  std::string raw(kNonceLen + plain.size() + kTagLen, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  // Drawn afresh for each call: repeating a nonce under one key breaks GCM. Sealing the same text
  // twice therefore gives different stored values.
  if (RAND_bytes(out, static_cast<int>(kNonceLen)) != 1) {
    throw SecretError("cannot encrypt: no random numbers");
  }
  CipherCtx c;
  int len = 0;
  // The cipher is chosen first without a key, because the nonce length must be set before the key
  // and nonce go in. The tag exists only after the Final call.
  bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
            EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, current_->bytes.data(), out) == 1 &&
            EVP_EncryptUpdate(c.ctx, out + kNonceLen, &len,
                              reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(c.ctx, out + kNonceLen + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagLen,
                                out + kNonceLen + plain.size()) == 1;
  if (!ok) throw SecretError("cannot encrypt the password");
  return std::string(kSealedMarker) + current_->id + ":" + Base64(raw);
}

// The pointer leads into this box and ends with it. The current key is tried first.
const SecretKey* SecretBox::KeyFor(std::string_view id) const {
  if (current_ && current_->id == id) return &*current_;
  if (previous_ && previous_->id == id) return &*previous_;
  return nullptr;
}

// Compares the key id only; nothing is decrypted, so true does not mean that Open will succeed.
bool SecretBox::IsCurrent(std::string_view stored) const {
  return current_ && IsSealed(stored) &&
         stored.substr(kSealedMarker.size()).starts_with(current_->id + ":");
}

std::string SecretBox::Open(std::string_view stored) const {
  if (!IsSealed(stored)) return std::string(stored);
  std::string_view rest = stored.substr(kSealedMarker.size());
  // The size test comes first so that rest[kKeyIdLen] exists.
  if (rest.size() < kKeyIdLen + 1 || rest[kKeyIdLen] != ':') {
    throw SecretError("stored password is damaged (no key id)");
  }
  std::string_view id = rest.substr(0, kKeyIdLen);
  // Has to precede the key lookup, since the wrong-key message below reads current_->id.
  if (!current_) {
    throw SecretError("stored password is encrypted (key " + std::string(id) +
                      ") but no secret key is configured (secret_key_file)");
  }
  const SecretKey* key = KeyFor(id);
  if (!key) {
    throw SecretError("stored password was encrypted with key " + std::string(id) +
                      ", not with the configured key " + current_->id + ": wrong secret key file");
  }
  std::optional<std::string> raw = Unbase64(rest.substr(kKeyIdLen + 1));
  // Also keeps the subtraction for n below from wrapping.
  if (!raw || raw->size() < kNonceLen + kTagLen) {
    throw SecretError("stored password is damaged (bad encoding)");
  }
  const auto* in = reinterpret_cast<const unsigned char*>(raw->data());
  size_t n = raw->size() - kNonceLen - kTagLen;
  std::string plain(n, '\0');
  CipherCtx c;
  int len = 0;
  std::array<unsigned char, kTagLen> tag{};
  // Copied out because the SET_TAG control takes a pointer to non-const data.
  std::memcpy(tag.data(), in + kNonceLen + n, kTagLen);
  // DecryptUpdate writes plain text before it is authenticated; only DecryptFinal compares the
  // tag, so plain must not be used until the whole chain has succeeded.
  bool ok =
      c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key->bytes.data(), in) == 1 &&
      EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, in + kNonceLen,
                        static_cast<int>(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  if (!ok) {
    // What was decrypted so far is unauthenticated and may still be real password text.
    OPENSSL_cleanse(plain.data(), plain.size());
    throw SecretError("stored password does not decrypt with key " + key->id +
                      ": wrong secret key file or damaged value");
  }
  return plain;
}

const SecretBox& Secrets() { return Global(); }

// Takes no lock, and replacing the box ends references and pointers obtained from the old one.
void SetSecrets(SecretBox box) { Global() = std::move(box); }

namespace {

// Makes `path` holding a new key, never replacing a file that is there: the key is written
// to a file of its own first and then linked in place. Returns "" or what went wrong.
std::string MakeKeyFile(const std::string& path) {
  std::array<unsigned char, 32> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return "no random numbers";
  std::string text = Hex(raw.data(), raw.size()) + "\n";
  OPENSSL_cleanse(raw.data(), raw.size());
  // The process id keeps two starting servers off each other's temporary file. Linking, unlike
  // renaming, fails when the path exists, and it comes after fsync so that the final name does not
  // show a half-written key.
  std::string tmp = path + ".new." + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  std::string error;
  if (fd < 0) {
    error = std::strerror(errno);
  } else {
    if (fchmod(fd, 0600) != 0 ||
        write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        fsync(fd) != 0) {
      error = std::strerror(errno);
    }
    close(fd);
    // Another server starting in the same folder may have made it first: that key is used.
    if (error.empty() && link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
      error = std::strerror(errno);
    }
    unlink(tmp.c_str());
  }
  OPENSSL_cleanse(text.data(), text.size());
  return error;
}

}  // namespace

bool LoadSecrets(const Config& conf, const std::string& data_dir) {
  // Naming just the previous key counts as configured, so FromConfig gets to reject it.
  bool own_key =
      conf.String("secret_key_file").empty() && conf.String("previous_secret_key_file").empty();
  try {
    if (!own_key) {
      SetSecrets(SecretBox::FromConfig(conf));
    } else {
      std::string path = data_dir + "/" + std::string(kOwnKeyFileName);
      struct stat st {};
      bool made = false;
      std::string error;
      // lstat makes a dangling symbolic link count as present: reading it then fails and stops
      // start-up, where a new key would leave older values unreadable.
      if (lstat(path.c_str(), &st) != 0) {
        error = MakeKeyFile(path);
        made = error.empty();
      }
      if (!error.empty()) {
        SetSecrets(SecretBox());
        LOG_WARN("secret_key_file is not set and no key could be made as", path,
                 "(" + error + "):", "node, BMC and cluster passwords are stored as plain text");
        return true;
      }
      // Reads the file back even when just made, so that if another server's key got there first,
      // both use that one.
      SetSecrets(SecretBox(SecretKey::FromFile(path)));
      LOG_WARN("secret_key_file is not set: stored passwords are encrypted with the key in", path,
               made ? "(made now)." : "(made at an earlier start).",
               "Back it up: without it they cannot be read");
    }
  } catch (const SecretError& e) {
    LOG_EMERG(e.what());
    return false;
  }
  if (Secrets().has_key()) {
    LOG_INFO("stored passwords are encrypted with secret key", Secrets().key_id());
  }
  return true;
}

std::string SealSecret(std::string_view plain, size_t max_stored) {
  return Secrets().Seal(plain, max_stored);
}

std::string OpenSecret(std::string_view stored) { return Secrets().Open(stored); }

}  // namespace util

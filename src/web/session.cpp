/*
 * Picks the session provider and gives one request its view of a session. The first Get, Set,
 * Delete or Regenerate loads the stored values; later calls work on that copy and only mark what
 * changed. Finish comes last: it writes the copy to the store and builds the cookie header, so a
 * change made after it stays unsaved unless Finish runs again.
 */
#include "web/session.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace web {

std::unique_ptr<SessionStore> MakeMemorySessionStore(const SessionConfig& cfg);
std::unique_ptr<SessionStore> MakeRedisSessionStore(const SessionConfig& cfg);

std::unique_ptr<SessionStore> MakeSessionStore(const SessionConfig& cfg) {
  if (cfg.provider == "redis") return MakeRedisSessionStore(cfg);
  if (cfg.provider.empty() || cfg.provider == "memory") return MakeMemorySessionStore(cfg);
  throw std::runtime_error("session: unknown provider \"" + cfg.provider + "\"");
}

std::string NewSessionId() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("session: no random bytes");
  static const char* hex = "0123456789abcdef";
  std::string id;
  for (unsigned char c : raw) {
    // High half first: byte 0x3f becomes "3f", so 16 bytes give the 32 digits WellFormedId asks
    // for.
    id.push_back(hex[c >> 4]);
    id.push_back(hex[c & 0xF]);
  }
  return id;
}

namespace {
// Only ids we could have issued are looked up; anything else is a new browser.
bool WellFormedId(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}
}  // namespace

void Session::EnsureLoaded() {
  if (loaded_) return;
  loaded_ = true;
  if (!WellFormedId(id_)) {
    id_.clear();
    return;
  }
  auto v = store_.Load(id_);
  if (v) {
    values_ = std::move(*v);
  } else {
    // An id the store does not know is dropped, so a client cannot choose its own; the next Set
    // makes a fresh one.
    id_.clear();
  }
}

std::optional<std::string> Session::Get(const std::string& key) {
  EnsureLoaded();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void Session::Set(const std::string& key, std::string value) {
  EnsureLoaded();
  values_[key] = std::move(value);
  dirty_ = true;
  // A session starts with its first value; requests that only read get no cookie.
  if (id_.empty()) {
    id_ = NewSessionId();
    new_cookie_ = true;
  }
}

void Session::Delete(const std::string& key) {
  EnsureLoaded();
  if (values_.erase(key) > 0) dirty_ = true;
}

void Session::Regenerate() {
  EnsureLoaded();
  if (!id_.empty()) old_id_ = id_;
  id_ = NewSessionId();
  new_cookie_ = true;
  dirty_ = true;
}

std::string Session::Finish() {
  if (!dirty_ && !new_cookie_) return {};
  if (!old_id_.empty()) store_.Destroy(old_id_);
  if (!id_.empty()) store_.Save(id_, values_);
  // A session that merely changed was saved above and keeps the cookie it has.
  if (!new_cookie_ || id_.empty()) return {};
  std::string name = cfg_.cookie_name;
  std::string cookie = name + "=" + id_ + "; Path=/; HttpOnly; SameSite=Lax";
  if (cfg_.lifetime_seconds > 0) cookie += "; Max-Age=" + std::to_string(cfg_.lifetime_seconds);
  return cookie;
}

}  // namespace web

// Server-side sessions keyed by a cookie. A session holds named values as text (the
// "User" value is the User record's JSON). Providers: "memory" and "redis"; both are
// safe for concurrent use, so several server processes can share one Redis.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace web {

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // The stored values of a session, refreshing its idle lifetime; nullopt if unknown or
  // expired. Throws std::runtime_error when the store cannot be reached.
  virtual std::optional<std::map<std::string, std::string>> Load(const std::string& id) = 0;
  virtual void Save(const std::string& id, const std::map<std::string, std::string>& values) = 0;
  virtual void Destroy(const std::string& id) = 0;
};

struct SessionConfig {
  std::string provider = "memory";  // "memory" | "redis"
  std::string provider_config;      // redis: "address,pool size,password,database number"
  std::string cookie_name;          // `sessionname`
  int64_t lifetime_seconds = 0;     // `sessiontime`; 0 = browser-session cookie, no idle expiry
};

std::unique_ptr<SessionStore> MakeSessionStore(const SessionConfig& cfg);

// A fresh 128-bit session id from a CSPRNG, as 32 hex digits.
std::string NewSessionId();

// The session of one request. Loaded lazily; changes are saved at the end of the
// request, and a new cookie is sent when the session was started or regenerated.
class Session {
 public:
  Session(SessionStore& store, const SessionConfig& cfg, std::string id_from_cookie)
      : store_(store), cfg_(cfg), id_(std::move(id_from_cookie)) {}

  std::optional<std::string> Get(const std::string& key);
  void Set(const std::string& key, std::string value);
  void Delete(const std::string& key);
  // Issues a new id, keeping the values (call at login against session fixation).
  void Regenerate();

  // Saves changes; returns the Set-Cookie header value to send, or "" when none.
  std::string Finish();

 private:
  void EnsureLoaded();

  SessionStore& store_;
  const SessionConfig& cfg_;
  std::string id_;
  std::string old_id_;
  bool loaded_ = false;
  bool dirty_ = false;
  bool new_cookie_ = false;
  std::map<std::string, std::string> values_;
};

}  // namespace web

// The "memory" session provider: a map guarded by a mutex; idle sessions expire lazily
// on access and in a sweep every minute of use.
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "web/session.h"

namespace web {
namespace {

using Clock = std::chrono::steady_clock;

class MemoryStore : public SessionStore {
 public:
  explicit MemoryStore(std::chrono::seconds ttl) : ttl_(ttl) {}

  std::optional<std::map<std::string, std::string>> Load(const std::string& id) override {
    std::lock_guard lock(mu_);
    Sweep();
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    if (Expired(it->second)) {
      sessions_.erase(it);
      return std::nullopt;
    }
    it->second.last_use = Clock::now();
    return it->second.values;
  }

  void Save(const std::string& id, const std::map<std::string, std::string>& values) override {
    std::lock_guard lock(mu_);
    sessions_[id] = Entry{values, Clock::now()};
  }

  void Destroy(const std::string& id) override {
    std::lock_guard lock(mu_);
    sessions_.erase(id);
  }

 private:
  struct Entry {
    std::map<std::string, std::string> values;
    Clock::time_point last_use;
  };
  bool Expired(const Entry& e) const { return Clock::now() - e.last_use > ttl_; }
  void Sweep() {
    auto now = Clock::now();
    if (now - last_sweep_ < std::chrono::minutes(1)) return;
    last_sweep_ = now;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      it = Expired(it->second) ? sessions_.erase(it) : std::next(it);
    }
  }

  std::chrono::seconds ttl_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> sessions_;
  Clock::time_point last_sweep_ = Clock::now();
};

}  // namespace

// A lifetime of 0 keeps the cookie to the browser session and the stored session for a
// day of idleness, so a forgotten browser does not hold a login for ever.
std::chrono::seconds SessionIdleLimit(const SessionConfig& cfg) {
  return std::chrono::seconds(cfg.lifetime_seconds > 0 ? cfg.lifetime_seconds : 86400);
}

std::unique_ptr<SessionStore> MakeMemorySessionStore(const SessionConfig& cfg) {
  return std::make_unique<MemoryStore>(SessionIdleLimit(cfg));
}

}  // namespace web

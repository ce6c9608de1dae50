// The "redis" session provider. Configuration "address,pool size,password,database
// number" (e.g. "127.0.0.1:6379,100,,0"). Sessions are JSON objects under
// "binnacle:session:<id>" with the idle lifetime as their expiry, so every server
// process sharing the Redis sees the same sessions.
#include <hiredis/hiredis.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "json/value.h"
#include "util/text.h"
#include "web/session.h"

namespace web {

std::chrono::seconds SessionIdleLimit(const SessionConfig& cfg);

namespace {

struct RedisOptions {
  std::string host = "127.0.0.1";
  int port = 6379;
  size_t pool_size = 10;
  std::string password;
  int db = 0;
};

// Fields are taken by position, and an empty or missing one keeps its default: "cache:6380,20,,2"
// gives host cache, port 6380, 20 connections, no password and database 2.
RedisOptions ParseOptions(const std::string& text) {
  RedisOptions o;
  auto parts = util::Split(text, ',');
  if (!parts.empty() && !parts[0].empty()) {
    std::string addr = parts[0];
    size_t colon = addr.rfind(':');
    if (colon == std::string::npos) {
      o.host = addr;
    } else {
      o.host = addr.substr(0, colon);
      o.port = std::atoi(addr.c_str() + colon + 1);
    }
  }
  if (parts.size() > 1 && !parts[1].empty()) {
    int n = std::atoi(parts[1].c_str());
    // A zero, negative or non-numeric size keeps 10; with a pool of 0 no command could ever get a
    // connection.
    if (n > 0) o.pool_size = static_cast<size_t>(n);
  }
  if (parts.size() > 2) o.password = parts[2];
  if (parts.size() > 3 && !parts[3].empty()) o.db = std::atoi(parts[3].c_str());
  return o;
}

using ContextPtr = std::unique_ptr<redisContext, void (*)(redisContext*)>;
using ReplyPtr = std::unique_ptr<redisReply, void (*)(void*)>;

// Shares up to pool_size connections among the calling threads. A command has its connection to
// itself from the borrowing in Command until Return, so the wait for Redis is spent outside mu_.
class RedisStore : public SessionStore {
 public:
  RedisStore(RedisOptions o, std::chrono::seconds ttl) : o_(std::move(o)), ttl_(ttl) {}

  std::optional<std::map<std::string, std::string>> Load(const std::string& id) override {
    // GETEX reads the value and restarts its expiry in one step, so the session cannot run out
    // between a read and a separate EXPIRE.
    ReplyPtr r = Command({"GETEX", Key(id), "EX", std::to_string(ttl_.count())});
    if (r->type == REDIS_REPLY_NIL) return std::nullopt;
    if (r->type != REDIS_REPLY_STRING) throw std::runtime_error("redis: unexpected reply");
    std::map<std::string, std::string> values;
    auto v = json::TryParse(std::string_view(r->str, r->len));
    // Text that is not a JSON object counts as an unknown session, not as an error; members that
    // are not strings are skipped below.
    if (!v || !v->is_object()) return std::nullopt;
    for (const auto& [k, m] : v->as_object()) {
      if (m.is_string()) values[k] = m.as_string();
    }
    return values;
  }

  void Save(const std::string& id, const std::map<std::string, std::string>& values) override {
    json::Value obj = json::Value::MakeObject();
    for (const auto& [k, v] : values) obj.Set(k, v);
    // SET replaces the whole object, so values deleted from the session vanish here too, and the
    // expiry starts anew.
    Command({"SET", Key(id), obj.Dump(), "EX", std::to_string(ttl_.count())});
  }

  void Destroy(const std::string& id) override { Command({"DEL", Key(id)}); }

 private:
  static std::string Key(const std::string& id) { return "binnacle:session:" + id; }

  ContextPtr Connect() {
    timeval tv{2, 0};
    ContextPtr c(redisConnectWithTimeout(o_.host.c_str(), o_.port, tv), redisFree);
    if (!c || c->err) {
      throw std::runtime_error(std::string("redis: dial ") + o_.host + ":" +
                               std::to_string(o_.port) + ": " +
                               (c ? c->errstr : "cannot allocate context"));
    }
    redisSetTimeout(c.get(), tv);
    // Login and database choice belong to the connection, so they are done once, before it can
    // reach the pool. A refusal throws, and c frees the context.
    if (!o_.password.empty()) Run(c.get(), {"AUTH", o_.password});
    if (o_.db != 0) Run(c.get(), {"SELECT", std::to_string(o_.db)});
    return c;
  }

  // Arguments go with their lengths, so spaces or NUL bytes in a value cannot split or cut the
  // command. The pointers refer into args, which outlives this blocking call.
  static ReplyPtr Run(redisContext* c, const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const auto& a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    auto* raw = static_cast<redisReply*>(
        redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data()));
    if (!raw)
      throw std::runtime_error(std::string("redis: ") + (c->errstr[0] ? c->errstr : "no reply"));
    // Owned before the error test, so that the throw frees the reply as well.
    ReplyPtr r(raw, freeReplyObject);
    if (r->type == REDIS_REPLY_ERROR) throw std::runtime_error(std::string("redis: ") + r->str);
    return r;
  }

  // Borrows a pooled connection (connecting when none is idle and the pool is not full),
  // runs one command, and returns the connection unless it broke.
  ReplyPtr Command(const std::vector<std::string>& args) {
    ContextPtr c(nullptr, redisFree);
    {
      std::unique_lock lock(mu_);
      // With the default size, an eleventh command at the same time waits up to 5 s for one of the
      // ten connections to be returned or dropped.
      cv_.wait_for(lock, std::chrono::seconds(5),
                   [&] { return !idle_.empty() || open_ < o_.pool_size; });
      if (!idle_.empty()) {
        c = std::move(idle_.front());
        idle_.pop_front();
      } else if (open_ < o_.pool_size) {
        // The slot is counted under the lock but dialled after it, so a slow connect holds up
        // nobody else and the limit still stands.
        ++open_;
      } else {
        throw std::runtime_error("redis: connection pool exhausted");
      }
    }
    try {
      if (!c) c = Connect();
      ReplyPtr r = Run(c.get(), args);
      Return(std::move(c));
      return r;
    } catch (...) {
      // A failed connection is dropped; the next command dials afresh.
      std::lock_guard lock(mu_);
      // Frees the slot and wakes a waiter, which may dial in its place; otherwise each failure
      // would shrink the pool for good. An error reply from Redis ends here too.
      --open_;
      cv_.notify_one();
      throw;
    }
  }

  void Return(ContextPtr c) {
    std::lock_guard lock(mu_);
    idle_.push_back(std::move(c));
    cv_.notify_one();
  }

  RedisOptions o_;
  std::chrono::seconds ttl_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ContextPtr> idle_;
  // Connections idle, borrowed or being dialled.
  size_t open_ = 0;
};

}  // namespace

std::unique_ptr<SessionStore> MakeRedisSessionStore(const SessionConfig& cfg) {
  return std::make_unique<RedisStore>(ParseOptions(cfg.provider_config), SessionIdleLimit(cfg));
}

}  // namespace web

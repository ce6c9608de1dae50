// RFC 6455 server side, written over web::Connection rather than Beast's websocket
// stream so that one thread can block reading while another writes: reads and writes
// have locks of their own, and the control frames the reader sends (ping, pong, close)
// go through the write lock. The reader's waits end at the next ping or the idle
// deadline, whichever comes first.
#include "web/websocket.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "util/config.h"
#include "util/log.h"
#include "util/text.h"
#include "web/connection.h"
#include "web/context.h"
#include "web/globals.h"

namespace web {
namespace {

using Clock = Connection::Clock;

constexpr std::chrono::milliseconds kWriteTimeout{std::chrono::seconds(30)};
// Close() waits this long for a writer to finish its frame before it just shuts.
constexpr std::chrono::milliseconds kCloseLockWait{std::chrono::seconds(1)};
constexpr size_t kMaxMessage = 16u << 20;
constexpr size_t kReadChunk = 1024;  // the upgrade's read buffer size

constexpr unsigned char kOpContinuation = 0x0;
constexpr unsigned char kOpText = 0x1;
constexpr unsigned char kOpBinary = 0x2;
constexpr unsigned char kOpClose = 0x8;
constexpr unsigned char kOpPing = 0x9;
constexpr unsigned char kOpPong = 0xA;

std::string AcceptKey(const std::string& key) {
  std::string s = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

bool HeaderHasToken(const std::string& value, std::string_view token) {
  for (const auto& part : util::Split(value, ',')) {
    if (util::IEquals(util::TrimSpace(part), token)) return true;
  }
  return false;
}

// Host part of an origin URL ("http://a.b:8080" -> "a.b:8080").
std::string OriginHost(const std::string& origin) {
  size_t p = origin.find("://");
  std::string rest = p == std::string::npos ? origin : origin.substr(p + 3);
  size_t slash = rest.find('/');
  return slash == std::string::npos ? rest : rest.substr(0, slash);
}

bool OriginAllowed(const Request& req) {
  std::string origin = req.Header("Origin");
  if (origin.empty()) return true;
  if (util::IEquals(OriginHost(origin), req.Header("Host"))) return true;
  for (const auto& o : util::Split(util::Appconf().String("ws_allowed_origins"), ',')) {
    std::string_view t = util::TrimSpace(o);
    if (!t.empty() && (util::IEquals(t, origin) || util::IEquals(t, OriginHost(origin))))
      return true;
  }
  return false;
}

void Refuse(Context& ctx, int status, const std::string& text) {
  ctx.resp.status = status;
  ctx.resp.content_type = "text/plain; charset=utf-8";
  ctx.resp.body = text + "\n";
  ctx.resp.SetHeader("Sec-Websocket-Version", "13");
}

// A lock that can be waited for until a deadline. Built on a mutex and a condition
// variable rather than std::timed_mutex, whose timed wait ThreadSanitizer cannot follow.
class WriteLock {
 public:
  // Clock::time_point::max(): wait as long as it takes.
  bool LockUntil(Clock::time_point until) {
    std::unique_lock lock(mu_);
    auto free = [&] { return !held_; };
    if (until == Clock::time_point::max()) {
      cv_.wait(lock, free);
    } else if (!cv_.wait_until(lock, until, free)) {
      return false;
    }
    held_ = true;
    return true;
  }
  void Unlock() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

}  // namespace

struct WebSocket::Impl {
  Connection& conn;
  // <= 0: no pings and no idle limit (only for code that sets it so on purpose).
  const std::chrono::milliseconds ping_interval;

  // Each frame is written whole under this lock; pings wait for it only until the idle
  // deadline, so a writer stuck on a peer that reads nothing cannot stall the idle check.
  WriteLock write_lock;
  bool close_sent = false;  // guarded by write_lock

  std::mutex read_mu;  // one reader at a time; the members below belong to it
  std::string rbuf;
  Clock::time_point last_heard;   // when the peer last sent anything
  Clock::time_point next_ping;    // when the next ping is due
  Clock::time_point first_ping;   // the oldest ping sent since last_heard
  bool ping_outstanding = false;  // first_ping is set

  mutable std::mutex error_mu;
  std::string error;  // the first cause of an abnormal end

  Impl(Connection& c, std::chrono::milliseconds interval) : conn(c), ping_interval(interval) {
    rbuf = std::move(c.pending);
    last_heard = Clock::now();
    next_ping = last_heard + interval;
  }

  bool pinging() const { return ping_interval.count() > 0; }

  // Nothing from the peer for two intervals, and a ping had at least one interval to be
  // answered (a late first Read() must not close a socket it never pinged).
  Clock::time_point IdleDeadline() const {
    if (!pinging()) return Clock::time_point::max();
    Clock::time_point d = last_heard + 2 * ping_interval;
    if (ping_outstanding) d = std::max(d, first_ping + ping_interval);
    return d;
  }

  // Ends the socket; the first abnormal cause is kept unless it was already closed
  // normally.
  void Fail(const std::string& text) {
    {
      std::lock_guard lock(error_mu);
      if (!conn.shut && error.empty()) error = text;
    }
    conn.Shutdown();
  }

  // Writes one frame. `lock_until` bounds the wait for the write lock (max: no bound).
  bool SendFrame(unsigned char opcode, std::string_view payload,
                 Clock::time_point lock_until = Clock::time_point::max(),
                 std::chrono::milliseconds timeout = kWriteTimeout) {
    if (!write_lock.LockUntil(lock_until)) return false;
    struct Release {
      WriteLock& l;
      ~Release() { l.Unlock(); }
    } release{write_lock};
    if (close_sent || conn.shut) return false;
    std::string frame;
    frame.push_back(static_cast<char>(0x80 | opcode));
    size_t n = payload.size();
    if (n < 126) {
      frame.push_back(static_cast<char>(n));
    } else if (n <= 0xFFFF) {
      frame.push_back(126);
      frame.push_back(static_cast<char>(n >> 8));
      frame.push_back(static_cast<char>(n & 0xFF));
    } else {
      frame.push_back(127);
      for (int i = 7; i >= 0; --i) frame.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    frame.append(payload);
    if (opcode == kOpClose) close_sent = true;
    std::string err;
    if (!conn.WriteAll(frame, timeout, &err)) {
      // Part of a frame may be out: the stream cannot be used any more.
      if (opcode != kOpClose) Fail("websocket: write: " + err);
      return false;
    }
    return true;
  }

  void SendPing() {
    auto deadline = IdleDeadline();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto timeout = std::clamp(left, std::chrono::milliseconds(1), kWriteTimeout);
    if (SendFrame(kOpPing, "", deadline, timeout) && !ping_outstanding) {
      ping_outstanding = true;
      first_ping = Clock::now();
    }
  }

  // Reads until rbuf holds `need` bytes, pinging and watching the idle deadline meanwhile.
  bool Fill(size_t need) {
    while (rbuf.size() < need) {
      if (pinging()) {
        Clock::time_point now = Clock::now();
        if (now >= next_ping) {
          SendPing();
          next_ping = now + ping_interval;
        }
        if (now >= IdleDeadline()) {
          Fail("websocket: no answer from the peer for " + Duration(now - last_heard));
          return false;
        }
      }
      char tmp[kReadChunk];
      size_t got = 0;
      std::string err;
      auto wake = pinging() ? std::min(next_ping, IdleDeadline()) : Clock::time_point::max();
      switch (conn.ReadSome(tmp, sizeof tmp, wake, &got, &err)) {
        case Connection::Io::kOk:
          rbuf.append(tmp, got);
          last_heard = Clock::now();
          ping_outstanding = false;
          break;
        case Connection::Io::kTimeout:
          break;
        case Connection::Io::kEof:
          Fail("websocket: close 1006 (abnormal closure): unexpected EOF");
          return false;
        case Connection::Io::kError:
          Fail("websocket: read: " + err);
          return false;
      }
    }
    return true;
  }

  static std::string Duration(Clock::duration d) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
  }

  // Reads one frame; false when the stream ended or broke (the socket is then closed).
  bool ReadFrame(bool* fin, unsigned char* opcode, std::string* payload) {
    if (!Fill(2)) return false;
    auto b0 = static_cast<unsigned char>(rbuf[0]);
    auto b1 = static_cast<unsigned char>(rbuf[1]);
    *fin = b0 & 0x80;
    *opcode = b0 & 0x0F;
    bool masked = b1 & 0x80;
    uint64_t len = b1 & 0x7F;
    size_t pos = 2;
    if (len == 126) {
      if (!Fill(4)) return false;
      len = (static_cast<unsigned char>(rbuf[2]) << 8) | static_cast<unsigned char>(rbuf[3]);
      pos = 4;
    } else if (len == 127) {
      if (!Fill(10)) return false;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(rbuf[2 + i]);
      pos = 10;
    }
    // Clients must mask (RFC 6455 5.1); oversized frames end the connection.
    if (!masked) {
      Fail("websocket: client frame not masked");
      return false;
    }
    if (len > kMaxMessage) {
      Fail("websocket: read limit exceeded");
      return false;
    }
    if (!Fill(pos + 4 + len)) return false;
    unsigned char mask[4];
    for (int i = 0; i < 4; ++i) mask[i] = static_cast<unsigned char>(rbuf[pos + i]);
    pos += 4;
    payload->assign(rbuf, pos, len);
    for (size_t i = 0; i < payload->size(); ++i) (*payload)[i] ^= static_cast<char>(mask[i % 4]);
    rbuf.erase(0, pos + len);
    return true;
  }

  // A close frame, unless a writer has been stuck on the lock for long: then the socket
  // is just shut.
  void SendClose(std::string_view payload) {
    SendFrame(kOpClose, payload, Clock::now() + kCloseLockWait, kCloseLockWait);
    conn.Shutdown();
  }
};

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::~WebSocket() { Close(); }

bool WebSocket::WriteText(std::string_view msg) { return impl_->SendFrame(kOpText, msg); }
bool WebSocket::WriteBinary(std::string_view msg) { return impl_->SendFrame(kOpBinary, msg); }

std::optional<std::string> WebSocket::Read(bool* is_binary) {
  std::lock_guard lock(impl_->read_mu);
  std::string message;
  unsigned char first_opcode = 0;
  while (true) {
    bool fin;
    unsigned char op;
    std::string payload;
    if (!impl_->ReadFrame(&fin, &op, &payload)) return std::nullopt;
    if (op == kOpClose) {  // answer it and end
      impl_->SendClose(std::string_view(payload).substr(0, 2));
      return std::nullopt;
    }
    if (op == kOpPing) {
      impl_->SendFrame(kOpPong, payload, Clock::now() + kWriteTimeout);
      continue;
    }
    if (op == kOpPong) continue;
    if (op != kOpContinuation) first_opcode = op;
    message += payload;
    if (message.size() > kMaxMessage) {
      impl_->Fail("websocket: read limit exceeded");
      return std::nullopt;
    }
    if (fin) {
      if (is_binary) *is_binary = first_opcode == kOpBinary;
      return message;
    }
  }
}

void WebSocket::Close() {
  if (!impl_) return;
  const char normal[2] = {0x03, static_cast<char>(0xE8)};  // 1000
  impl_->SendClose(std::string_view(normal, 2));
}

std::string WebSocket::error() const {
  std::lock_guard lock(impl_->error_mu);
  return impl_->error;
}

std::unique_ptr<WebSocket> Upgrade(Context& ctx, std::string* error) {
  const Request& req = ctx.req;
  auto fail = [&](int status, const std::string& text) -> std::unique_ptr<WebSocket> {
    Refuse(ctx, status, text);
    if (error) *error = text;
    return nullptr;
  };
  if (req.method != "GET")
    return fail(
        405,
        "websocket: the client is not using the websocket protocol: request method is not GET");
  if (!HeaderHasToken(req.Header("Connection"), "upgrade")) {
    return fail(400,
                "websocket: the client is not using the websocket protocol: 'upgrade' token not "
                "found in 'Connection' header");
  }
  if (!HeaderHasToken(req.Header("Upgrade"), "websocket")) {
    return fail(400,
                "websocket: the client is not using the websocket protocol: 'websocket' token not "
                "found in 'Upgrade' header");
  }
  if (req.Header("Sec-WebSocket-Version") != "13") {
    return fail(400,
                "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header");
  }
  if (!OriginAllowed(req)) {
    return fail(403, "websocket: request origin not allowed by Upgrader.CheckOrigin");
  }
  std::string key = std::string(util::TrimSpace(req.Header("Sec-WebSocket-Key")));
  if (key.empty())
    return fail(
        400,
        "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header is missing or blank");
  if (!ctx.conn) return fail(500, "websocket: no connection to upgrade");

  std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      AcceptKey(key) + "\r\n";
  for (const auto& [k, v] : ctx.resp.headers) {
    if (k == "Set-Cookie") answer += k + ": " + v + "\r\n";
  }
  answer += "\r\n";
  std::string write_error;
  if (!ctx.conn->WriteAll(answer, kWriteTimeout, &write_error)) {
    if (error) *error = "websocket: write handshake: " + write_error;
    ctx.upgraded = true;
    return nullptr;
  }
  ctx.upgraded = true;
  return std::make_unique<WebSocket>(
      std::make_unique<WebSocket::Impl>(*ctx.conn, G().ws_ping_interval));
}

}  // namespace web

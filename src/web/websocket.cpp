// RFC 6455 server side, written over web::Connection rather than Beast's websocket
// stream so that one thread can block reading while another writes: reads and writes
// have locks of their own, and control frames the reader must answer (pong, close) go
// through the write lock.
#include "web/websocket.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <mutex>

#include "util/config.h"
#include "util/log.h"
#include "util/text.h"
#include "web/connection.h"
#include "web/context.h"

namespace web {
namespace {

constexpr std::chrono::milliseconds kWriteTimeout{std::chrono::seconds(30)};
constexpr size_t kMaxMessage = 16u << 20;
constexpr size_t kReadChunk = 1024;  // the upgrade's read buffer size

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

}  // namespace

struct WebSocket::Impl {
  Connection& conn;
  std::mutex write_mu;
  std::mutex read_mu;
  std::string rbuf;
  bool close_sent = false;

  explicit Impl(Connection& c) : conn(c) { rbuf = std::move(c.pending); }

  bool Fill(size_t need) {
    while (rbuf.size() < need) {
      char tmp[kReadChunk];
      long n = conn.ReadSome(tmp, sizeof tmp, std::chrono::milliseconds(-1));
      if (n <= 0) return false;
      rbuf.append(tmp, static_cast<size_t>(n));
    }
    return true;
  }

  bool SendFrame(unsigned char opcode, std::string_view payload) {
    std::lock_guard lock(write_mu);
    if (close_sent) return false;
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
    if (opcode == 0x8) close_sent = true;
    return conn.WriteAll(frame, kWriteTimeout);
  }

  // Reads one frame; false when the stream ended or broke.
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
    if (!masked || len > kMaxMessage) return false;
    if (!Fill(pos + 4 + len)) return false;
    unsigned char mask[4];
    for (int i = 0; i < 4; ++i) mask[i] = static_cast<unsigned char>(rbuf[pos + i]);
    pos += 4;
    payload->assign(rbuf, pos, len);
    for (size_t i = 0; i < payload->size(); ++i) (*payload)[i] ^= static_cast<char>(mask[i % 4]);
    rbuf.erase(0, pos + len);
    return true;
  }
};

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::~WebSocket() { Close(); }

bool WebSocket::WriteText(std::string_view msg) { return impl_->SendFrame(0x1, msg); }
bool WebSocket::WriteBinary(std::string_view msg) { return impl_->SendFrame(0x2, msg); }

std::optional<std::string> WebSocket::Read(bool* is_binary) {
  std::lock_guard lock(impl_->read_mu);
  std::string message;
  unsigned char first_opcode = 0;
  while (true) {
    bool fin;
    unsigned char op;
    std::string payload;
    if (!impl_->ReadFrame(&fin, &op, &payload)) return std::nullopt;
    if (op == 0x8) {  // close: answer it and end
      impl_->SendFrame(0x8, payload.substr(0, 2));
      impl_->conn.Shutdown();
      return std::nullopt;
    }
    if (op == 0x9) {
      impl_->SendFrame(0xA, payload);
      continue;
    }
    if (op == 0xA) continue;
    if (op != 0x0) first_opcode = op;
    message += payload;
    if (message.size() > kMaxMessage) return std::nullopt;
    if (fin) {
      if (is_binary) *is_binary = first_opcode == 0x2;
      return message;
    }
  }
}

void WebSocket::Close() {
  if (!impl_) return;
  const char normal[2] = {0x03, static_cast<char>(0xE8)};  // 1000
  impl_->SendFrame(0x8, std::string_view(normal, 2));
  impl_->conn.Shutdown();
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
  if (!ctx.conn->WriteAll(answer, kWriteTimeout)) {
    if (error) *error = "websocket: write handshake: " + ctx.conn->error_text;
    ctx.upgraded = true;
    return nullptr;
  }
  ctx.upgraded = true;
  return std::make_unique<WebSocket>(std::make_unique<WebSocket::Impl>(*ctx.conn));
}

}  // namespace web

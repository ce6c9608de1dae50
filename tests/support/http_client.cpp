/*
 * Speaks HTTP/1.1 and WebSocket directly over blocking sockets for the tests. Both clients dial,
 * send a handwritten request and parse the answer through ReadResponse, which keeps unread bytes
 * in a caller-owned buffer. HttpClient opens a new connection for each request and carries only
 * cookies from one to the next. WsClient keeps its socket and the leftover buffer after the
 * handshake, because frames may arrive together with the response head.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>

#include "util/text.h"

namespace testing_support {
namespace {

// Applies to each wait for more bytes, not to a whole response.
constexpr int kTimeoutMs = 30000;

int Dial(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) {
    throw std::runtime_error("resolve " + host);
  }
  int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int rc = ::connect(fd, res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  if (rc < 0) {
    // The error text is taken before close, which may change errno.
    std::string err = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("connect " + host + ":" + std::to_string(port) + ": " + err);
  }
  return fd;
}

void SendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the test process. A short write just advances the offset.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    off += static_cast<size_t>(n);
  }
}

// Appends what arrives within the timeout; false on close, error or timeout.
bool RecvMore(int fd, std::string& buf, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  char tmp[65536];
  ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
  if (n <= 0) return false;
  buf.append(tmp, static_cast<size_t>(n));
  return true;
}

// Parses status line and headers from buf (which holds at least the header block).
HttpResponse ParseHead(const std::string& head) {
  HttpResponse r;
  auto lines = util::Split(head, '\n');
  if (lines.empty() || lines[0].size() < 12) throw std::runtime_error("bad status line");
  // In "HTTP/1.1 200 OK" the status starts at index 9, and the 12-character minimum checked above
  // covers its three digits.
  r.status = std::atoi(lines[0].c_str() + 9);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string l = lines[i];
    if (!l.empty() && l.back() == '\r') l.pop_back();
    size_t c = l.find(':');
    if (c == std::string::npos) continue;
    r.headers.emplace_back(l.substr(0, c), std::string(util::TrimSpace(l.substr(c + 1))));
  }
  return r;
}

// Takes one response off the front of buf and leaves any bytes after it in place. The body is
// delimited by chunks, else by Content-Length, else by the end of the connection. With
// head_only_body it stops after the headers, as HEAD answers and WebSocket handshakes need.
HttpResponse ReadResponse(int fd, std::string& buf, bool head_only_body) {
  size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (!RecvMore(fd, buf, kTimeoutMs)) throw std::runtime_error("no complete answer");
  }
  HttpResponse r = ParseHead(buf.substr(0, end));
  buf.erase(0, end + 4);
  if (head_only_body) return r;
  std::string te = util::ToLower(r.Header("Transfer-Encoding"));
  if (te == "chunked") {
    std::string body;
    while (true) {
      size_t nl;
      while ((nl = buf.find("\r\n")) == std::string::npos) {
        if (!RecvMore(fd, buf, kTimeoutMs)) throw std::runtime_error("truncated chunk");
      }
      size_t len = std::stoul(buf.substr(0, nl), nullptr, 16);
      // Waits for the size line, the data and the line break after it. For "5\r\nhello\r\n", nl is
      // 1 and len is 5, so 10 bytes are needed. The zero-length chunk passes through the same
      // steps before ending the loop.
      while (buf.size() < nl + 2 + len + 2) {
        if (!RecvMore(fd, buf, kTimeoutMs)) throw std::runtime_error("truncated chunk");
      }
      body += buf.substr(nl + 2, len);
      buf.erase(0, nl + 2 + len + 2);
      if (len == 0) break;
    }
    r.body = body;
    return r;
  }
  std::string cl = r.Header("Content-Length");
  if (!cl.empty()) {
    size_t len = std::stoul(cl);
    while (buf.size() < len) {
      if (!RecvMore(fd, buf, kTimeoutMs)) throw std::runtime_error("truncated body");
    }
    r.body = buf.substr(0, len);
    buf.erase(0, len);
    return r;
  }
  // Without a declared length the body runs until the peer closes, which the request's
  // "Connection: close" makes usable.
  while (RecvMore(fd, buf, kTimeoutMs)) {
  }
  r.body = std::move(buf);
  buf.clear();
  return r;
}

}  // namespace

std::string HttpResponse::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (util::IEquals(k, name)) return v;
  }
  return {};
}

// Keeps repeated headers apart, which Do needs because each Set-Cookie line describes its own
// cookie.
std::vector<std::string> HttpResponse::Headers(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (util::IEquals(k, name)) out.push_back(v);
  }
  return out;
}

std::string HttpClient::CookieHeader() const {
  std::string out;
  for (const auto& [k, v] : cookies_) {
    if (!out.empty()) out += "; ";
    out += k + "=" + v;
  }
  return out;
}

HttpResponse HttpClient::Do(const std::string& method, const std::string& target,
                            const std::string& body,
                            std::vector<std::pair<std::string, std::string>> headers) {
  int fd = Dial(host_, port_);
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + host_ + ":" +
                    std::to_string(port_) + "\r\nConnection: close\r\n";
  // Headers given by the caller win: the defaults are added only when missing, so a test can send
  // its own type or a deliberately different length.
  bool has_ct = false, has_cl = false;
  for (const auto& [k, v] : headers) {
    req += k + ": " + v + "\r\n";
    if (util::IEquals(k, "Content-Type")) has_ct = true;
    if (util::IEquals(k, "Content-Length")) has_cl = true;
  }
  if (!cookies_.empty()) req += "Cookie: " + CookieHeader() + "\r\n";
  if (!body.empty() || method == "POST" || method == "PUT") {
    if (!has_ct) req += "Content-Type: application/json\r\n";
    if (!has_cl) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  req += "\r\n" + body;
  std::string buf;
  HttpResponse r;
  try {
    SendAll(fd, req);
    r = ReadResponse(fd, buf, method == "HEAD");
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  // Updates the jar from the answer. "sid=abc; Path=/" stores "abc" under "sid"; an empty value or
  // Max-Age=0 removes the cookie. Other attributes are not interpreted, so the cookie is sent with
  // every later request.
  for (const auto& sc : r.Headers("Set-Cookie")) {
    size_t eq = sc.find('=');
    size_t semi = sc.find(';');
    if (eq == std::string::npos) continue;
    std::string name = sc.substr(0, eq);
    std::string value =
        sc.substr(eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1);
    if (sc.find("Max-Age=0") != std::string::npos || value.empty()) {
      cookies_.erase(name);
    } else {
      cookies_[name] = value;
    }
  }
  return r;
}

std::unique_ptr<WsClient> WsClient::Connect(
    const std::string& host, int port, const std::string& target,
    std::vector<std::pair<std::string, std::string>> headers, HttpResponse* refusal) {
  int fd = Dial(host, port);
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  req += "\r\n";
  std::string buf;
  HttpResponse r;
  try {
    SendAll(fd, req);
    // Stops after the headers, so that bytes following a 101 stay in buf as the start of the first
    // frame.
    r = ReadResponse(fd, buf, true);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (r.status != 101) {
    // Read the rest of the refusal for the caller.
    std::string cl = r.Header("Content-Length");
    if (!cl.empty()) {
      size_t len = std::stoul(cl);
      while (buf.size() < len && RecvMore(fd, buf, kTimeoutMs)) {
      }
      r.body = buf.substr(0, len);
    }
    ::close(fd);
    // A refused upgrade is a normal result: the caller gets nullptr and, if it asked for it, the
    // response.
    if (refusal) *refusal = r;
    return nullptr;
  }
  // The request always sends the same key, so the accept value the protocol derives from it is a
  // constant too.
  if (r.Header("Sec-WebSocket-Accept") != "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") {
    ::close(fd);
    throw std::runtime_error("bad Sec-WebSocket-Accept");
  }
  std::unique_ptr<WsClient> c(new WsClient());
  c->fd_ = fd;
  c->buf_ = std::move(buf);
  return c;
}

WsClient::~WsClient() {
  if (fd_ >= 0) ::close(fd_);
}

// Writes one final frame, masked as the protocol requires of clients. The length takes one of
// three forms: up to 125 in the second byte, up to 65535 in two more bytes, else in eight. A
// payload of 300 gives 0xFE, 0x01, 0x2C before the mask. A failed send returns false instead of
// throwing.
bool WsClient::Send(unsigned char opcode, const std::string& payload) {
  if (fd_ < 0) return false;
  std::string frame;
  frame.push_back(static_cast<char>(0x80 | opcode));
  size_t n = payload.size();
  if (n < 126) {
    frame.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xFFFF) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) frame.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  }
  unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(reinterpret_cast<char*>(mask), 4);
  for (size_t i = 0; i < n; ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  try {
    SendAll(fd_, frame);
  } catch (...) {
    return false;
  }
  return true;
}

bool WsClient::SendText(const std::string& msg) { return Send(0x1, msg); }
bool WsClient::SendBinary(const std::string& msg) { return Send(0x2, msg); }

std::optional<std::string> WsClient::Read(std::chrono::milliseconds timeout, bool* is_binary) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Every call measures against the same deadline, so control frames or slow pieces cannot extend
  // the caller's timeout. Bytes already received stay in buf_ when time runs out, and a later Read
  // continues from them.
  auto fill = [&](size_t need) {
    while (buf_.size() < need) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !RecvMore(fd_, buf_, static_cast<int>(left.count()))) return false;
    }
    return true;
  };
  while (true) {
    if (!fill(2)) return std::nullopt;
    unsigned char op = static_cast<unsigned char>(buf_[0]) & 0x0F;
    uint64_t len = static_cast<unsigned char>(buf_[1]) & 0x7F;
    size_t pos = 2;
    if (len == 126) {
      if (!fill(4)) return std::nullopt;
      len = (static_cast<unsigned char>(buf_[2]) << 8) | static_cast<unsigned char>(buf_[3]);
      pos = 4;
    } else if (len == 127) {
      if (!fill(10)) return std::nullopt;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(buf_[2 + i]);
      pos = 10;
    }
    if (!fill(pos + len)) return std::nullopt;
    std::string payload = buf_.substr(pos, len);
    // The frame is removed only once it is complete, so an earlier return leaves it whole for the
    // next call.
    buf_.erase(0, pos + len);
    if (op == 0x8) {
      // The code is big-endian: bytes 0x03 and 0xE8 give 1000. A close frame without one records
      // 0.
      close_code_ = payload.size() >= 2 ? (static_cast<unsigned char>(payload[0]) << 8) |
                                              static_cast<unsigned char>(payload[1])
                                        : 0;
      return std::nullopt;
    }
    if (op == 0x9) {
      // A ping is answered with its own payload and reading goes on, so callers never see control
      // frames as messages.
      Send(0xA, payload);
      continue;
    }
    if (op == 0xA) continue;
    if (is_binary) *is_binary = op == 0x2;
    return payload;
  }
}

void WsClient::Close() {
  if (fd_ < 0) return;
  // The explicit length keeps the two bytes exact; they encode code 1000, a normal closure. The
  // socket is then shut down, while the descriptor itself is released by the destructor.
  Send(0x8, std::string("\x03\xe8", 2));
  ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace testing_support

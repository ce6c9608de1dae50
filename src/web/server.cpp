#include "web/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/log.h"
#include "web/connection.h"

namespace web {
namespace http = boost::beast::http;
namespace beast = boost::beast;
using Clock = Connection::Clock;

namespace {

// TCP keep-alive on accepted sockets: a peer that vanished without a word (power cut,
// dropped NAT entry) is noticed after about a minute of silence even where nothing is
// being written.
constexpr int kKeepAliveIdleSeconds = 30;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 3;

// A client past the connection cap gets its 503 and this long to read it before the
// socket is closed; at most this many such clients are held at once.
constexpr auto kRejectLinger = std::chrono::seconds(1);
constexpr size_t kMaxRejected = 64;

// Adapts web::Connection to Beast's synchronous stream concepts. Reads stop at the
// request's deadline.
struct SyncStream {
  Connection& conn;
  Clock::time_point deadline;
  std::chrono::milliseconds io_timeout;
  bool deadline_passed = false;

  using executor_type = void;

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, beast::error_code& ec) {
    ec = {};
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      auto until = std::min(deadline, Clock::now() + io_timeout);
      size_t got = 0;
      switch (conn.ReadSome(static_cast<char*>(b.data()), b.size(), until, &got)) {
        case Connection::Io::kOk:
          return got;
        case Connection::Io::kEof:
          ec = boost::asio::error::eof;
          return 0;
        case Connection::Io::kTimeout:
          deadline_passed = Clock::now() >= deadline;
          ec = boost::asio::error::timed_out;
          return 0;
        case Connection::Io::kError:
          ec = boost::asio::error::connection_reset;
          return 0;
      }
    }
    return 0;
  }
  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    beast::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers, beast::error_code& ec) {
    ec = {};
    size_t total = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::const_buffer b = *it;
      if (!conn.WriteAll(std::string_view(static_cast<const char*>(b.data()), b.size()),
                         io_timeout)) {
        ec = boost::asio::error::broken_pipe;
        return total;
      }
      total += b.size();
    }
    return total;
  }
  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers) {
    beast::error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
};

std::string StatusLine(int status) {
  auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
}

std::string SerializeResponse(const Response& resp, bool keep_alive, bool head) {
  std::string out = StatusLine(resp.status);
  for (const auto& [k, v] : resp.headers) {
    out += k + ": " + v + "\r\n";
  }
  if (!resp.content_type.empty()) out += "Content-Type: " + resp.content_type + "\r\n";
  out += "Server: binnacle\r\n";
  out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
  if (!keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
  if (!head) out += resp.body;
  return out;
}

Response PlainResponse(int status, std::string body) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  return r;
}

// "1.2.3.4:80", "[::1]:80"; an IPv4 peer on a dual-stack socket shows as IPv4.
std::string FormatAddr(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = {0};
  int port = 0;
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    port = ntohs(in6->sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      ::inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], host, sizeof host);
      return std::string(host) + ":" + std::to_string(port);
    }
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  const auto* in4 = reinterpret_cast<const sockaddr_in*>(sa);
  ::inet_ntop(AF_INET, &in4->sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(in4->sin_port));
}

void SetSocketOptions(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  int idle = kKeepAliveIdleSeconds, interval = kKeepAliveIntervalSeconds, probes = kKeepAliveProbes;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// Binds and listens on one address; -1 with *error set on failure.
int ListenOn(const sockaddr* sa, socklen_t len, bool dual_stack, std::string* error) {
  int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (sa->sa_family == AF_INET6) {
    int v6only = dual_stack ? 0 : 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  }
  if (::bind(fd, sa, len) < 0 || ::listen(fd, 512) < 0) {
    *error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct Server::Impl {
  ServerOptions opts;
  Handler handler;
  int listen_fd = -1;
  std::string bound;  // "host:port" as bound
  int bound_port = 0;
  int wake_pipe[2] = {-1, -1};
  std::atomic<bool> stopping{false};

  std::mutex mu;
  int active = 0;
  struct Worker {
    std::thread thread;
    std::shared_ptr<Connection> conn;
    std::atomic<bool> done{false};
  };
  std::list<Worker> workers;

  // Clients past the cap, answered 503, waiting to be closed (acceptor thread only).
  struct Rejected {
    int fd;
    Clock::time_point close_at;
  };
  std::vector<Rejected> rejected;
  bool cap_logged = false;

  void Serve(const std::shared_ptr<Connection>& conn);
  void ReapFinished();
  void Reject(int fd);
  void DrainRejected(const std::vector<pollfd>& fds);
};

Server::Server(ServerOptions opts, Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(opts);
  impl_->handler = std::move(handler);
}

Server::~Server() {
  Stop();
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
  for (int fd : impl_->wake_pipe) {
    if (fd >= 0) ::close(fd);
  }
  for (const auto& r : impl_->rejected) ::close(r.fd);
}

void Server::Listen() {
  Impl& s = *impl_;
  std::string host = s.opts.addr;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string port = std::to_string(s.opts.port);
  std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
  std::string error;
  int fd = -1;
  if (host.empty()) {
    // All interfaces: one dual-stack socket, or IPv4 alone where IPv6 is off.
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_addr = in6addr_any;
    any6.sin6_port = htons(static_cast<uint16_t>(s.opts.port));
    fd = ListenOn(reinterpret_cast<sockaddr*>(&any6), sizeof any6, true, &error);
    if (fd < 0) {
      sockaddr_in any4{};
      any4.sin_family = AF_INET;
      any4.sin_addr.s_addr = htonl(INADDR_ANY);
      any4.sin_port = htons(static_cast<uint16_t>(s.opts.port));
      fd = ListenOn(reinterpret_cast<sockaddr*>(&any4), sizeof any4, false, &error);
    }
  } else {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0 || !res) {
      throw std::runtime_error("listen tcp " + where + ": lookup " + host + ": " +
                               (rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
    }
    const addrinfo* pick = res;
    for (const addrinfo* a = res; a; a = a->ai_next) {
      if (a->ai_family == AF_INET) {
        pick = a;
        break;
      }
    }
    fd = ListenOn(pick->ai_addr, pick->ai_addrlen, false, &error);
    ::freeaddrinfo(res);
  }
  if (fd < 0) throw std::runtime_error("listen tcp " + where + ": " + error);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  s.bound = FormatAddr(reinterpret_cast<sockaddr*>(&ss));
  s.bound_port = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                                : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  s.listen_fd = fd;
  if (::pipe2(s.wake_pipe, O_CLOEXEC) < 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
}

int Server::port() const { return impl_->bound_port; }
std::string Server::address() const { return impl_->bound; }

void Server::Impl::ReapFinished() {
  std::lock_guard lock(mu);
  for (auto it = workers.begin(); it != workers.end();) {
    if (it->done) {
      it->thread.join();
      it = workers.erase(it);
    } else {
      ++it;
    }
  }
}

// The answer goes out without waiting (it fits any socket buffer); the socket then
// lingers briefly, its input drained, so closing it does not reset the connection
// before the client has read the 503.
void Server::Impl::Reject(int fd) {
  if (!cap_logged) {
    LOG_WARN("too many connections: MaxConnections", opts.max_connections,
             "reached, further clients are answered 503");
    cap_logged = true;
  }
  std::string answer = SerializeResponse(
      PlainResponse(503, "503 Service Unavailable: too many connections\n"), false, false);
  [[maybe_unused]] ssize_t n =
      ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  if (rejected.size() >= kMaxRejected) {
    ::close(fd);
    return;
  }
  rejected.push_back({fd, Clock::now() + kRejectLinger});
}

void Server::Impl::DrainRejected(const std::vector<pollfd>& fds) {
  auto now = Clock::now();
  // Backwards, so that moving the last entry into a freed place keeps the entries still
  // to be looked at in line with their poll results.
  for (size_t i = rejected.size(); i-- > 0;) {
    bool done = now >= rejected[i].close_at;
    if (!done && fds[2 + i].revents) {
      char sink[4096];
      ssize_t n;
      while ((n = ::recv(rejected[i].fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
      }
      done = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
    }
    if (done) {
      ::close(rejected[i].fd);
      rejected[i] = rejected.back();
      rejected.pop_back();
    }
  }
}

void Server::Run() {
  Impl& s = *impl_;
  std::vector<pollfd> fds;
  while (!s.stopping) {
    fds.assign({{s.listen_fd, POLLIN, 0}, {s.wake_pipe[0], POLLIN, 0}});
    int timeout_ms = 1000;  // also the pace at which finished threads are joined
    for (const auto& r : s.rejected) {
      fds.push_back({r.fd, POLLIN, 0});
      auto left = std::chrono::ceil<std::chrono::milliseconds>(r.close_at - Clock::now());
      timeout_ms = std::clamp(static_cast<int>(left.count()), 0, timeout_ms);
    }
    int r = ::poll(fds.data(), fds.size(), timeout_ms);
    s.ReapFinished();
    if (r < 0) continue;
    s.DrainRejected(fds);
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int cfd = ::accept4(s.listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (cfd < 0) continue;
    SetSocketOptions(cfd);
    std::lock_guard lock(s.mu);
    if (s.active >= s.opts.max_connections) {
      s.Reject(cfd);
      continue;
    }
    s.cap_logged = false;
    auto conn = std::make_shared<Connection>(cfd, FormatAddr(reinterpret_cast<sockaddr*>(&peer)));
    ++s.active;
    s.workers.emplace_back();
    Impl::Worker& w = s.workers.back();
    w.conn = conn;
    w.thread = std::thread([&s, &w, conn] {
      s.Serve(conn);
      conn->Shutdown();
      std::lock_guard l(s.mu);
      --s.active;
      w.done = true;
    });
  }
  // Shut every open connection and wait for its thread.
  {
    std::lock_guard lock(s.mu);
    for (auto& w : s.workers) w.conn->Shutdown();
  }
  while (true) {
    {
      std::lock_guard lock(s.mu);
      if (s.workers.empty()) break;
    }
    s.ReapFinished();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Server::Stop() {
  Impl& s = *impl_;
  if (s.stopping.exchange(true)) return;
  if (s.wake_pipe[1] >= 0) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(s.wake_pipe[1], &c, 1);
  }
  std::lock_guard lock(s.mu);
  for (auto& w : s.workers) w.conn->Shutdown();
}

void Server::Impl::Serve(const std::shared_ptr<Connection>& conn) {
  beast::flat_buffer buffer;
  while (!stopping) {
    // Between requests only the keep-alive idle timeout applies; the request's own
    // deadline starts with its first byte.
    if (buffer.size() == 0 && !conn->WaitReadable(Clock::now() + opts.idle_timeout)) return;
    SyncStream stream{*conn, Clock::now() + opts.request_timeout, opts.io_timeout};
    http::request_parser<http::string_body> parser;
    parser.body_limit(opts.max_body);
    parser.header_limit(64 * 1024);
    beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec == http::error::body_limit) {
      LOG_ERROR("payload too large");
      Response r;
      r.status = 413;
      r.content_type = "text/html; charset=utf-8";
      r.body = "<html><body><h1>413 Request Entity Too Large</h1></body></html>";
      conn->WriteAll(SerializeResponse(r, false, false), opts.io_timeout);
      return;
    }
    if (stream.deadline_passed) {
      LOG_INFO("request not received within HTTPRequestTimeout, closing the connection of",
               conn->peer);
      return;
    }
    if (ec) {
      if (ec != boost::asio::error::eof && ec != http::error::end_of_stream &&
          ec != boost::asio::error::timed_out && ec != boost::asio::error::connection_reset) {
        conn->WriteAll(SerializeResponse(PlainResponse(400, "400 Bad Request"), false, false),
                       opts.io_timeout);
      }
      return;
    }
    auto& msg = parser.get();
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    for (const auto& f : msg) {
      req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    req.body = std::move(msg.body());
    req.remote_addr = conn->peer;
    bool keep_alive = msg.keep_alive();

    Response resp;
    Context ctx(req, resp);
    ctx.conn = conn.get();
    // Bytes already buffered past this request belong to whoever takes the connection.
    conn->pending.assign(static_cast<const char*>(buffer.data().data()), buffer.size());
    handler(ctx);
    if (ctx.upgraded) return;
    if (!conn->WriteAll(SerializeResponse(resp, keep_alive, req.method == "HEAD"),
                        opts.io_timeout)) {
      return;
    }
    if (!keep_alive) return;
  }
}

}  // namespace web

#include "web/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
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
#include "util/text.h"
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

// Largest request head (request line and header fields); a longer one is answered 431 as
// soon as the limit is passed.
constexpr uint32_t kHeadLimit = 64 * 1024;

// A refused request's unread input is discarded for at most this long / this much before
// the socket closes, so the client can read the refusal instead of a reset.
constexpr auto kDrainTime = std::chrono::milliseconds(500);
constexpr size_t kDrainBytes = 256 * 1024;

// When accept fails for lack of descriptors the listening socket stays readable: new
// clients wait in the backlog this long instead of the acceptor spinning a core.
constexpr int kAcceptBackoffMs = 100;

// Descriptors a connection may need at once (its socket, a pooled API-server connection,
// a database connection, a file or a child's pipes).
constexpr rlim_t kDescriptorsPerConnection = 4;

bool IsDisconnect(const beast::error_code& ec) {
  return ec == boost::asio::error::eof || ec == http::error::end_of_stream ||
         ec == boost::asio::error::timed_out || ec == boost::asio::error::connection_reset;
}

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
  // No answer is ever sniffed into another type, and no page is framed by another site.
  out += "X-Content-Type-Options: nosniff\r\n";
  bool has_csp = std::any_of(resp.headers.begin(), resp.headers.end(), [](const auto& h) {
    return util::IEquals(h.first, "Content-Security-Policy");
  });
  if (!has_csp && resp.content_type.starts_with("text/html")) {
    out += "Content-Security-Policy: frame-ancestors 'self'\r\n";
  }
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
  bool accept_failing = false;

  void Serve(const std::shared_ptr<Connection>& conn);
  void Refuse(Connection& conn, const Response& resp, bool head = false);
  void AnswerTooLarge(Connection& conn);
  bool StartWorker(int fd, const sockaddr_storage& peer);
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
  // Run joins every connection thread when it ends normally; those it left behind when an
  // exception ended it are joined here, as a joinable std::thread destroyed ends the process.
  {
    std::lock_guard lock(impl_->mu);
    for (auto& w : impl_->workers) w.conn->Shutdown();
  }
  for (auto& w : impl_->workers) {
    if (w.thread.joinable()) w.thread.join();
  }
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
  for (int fd : impl_->wake_pipe) {
    if (fd >= 0) ::close(fd);
  }
  for (const auto& r : impl_->rejected) ::close(r.fd);
}

namespace {

// Every connection holds a descriptor and may hold a few more; the soft limit is raised
// to the hard one, and a limit that still leaves too few for MaxConnections is reported.
void RaiseDescriptorLimit(int max_connections) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  rlim_t wanted = kDescriptorsPerConnection * static_cast<rlim_t>(std::max(max_connections, 0));
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < wanted) {
    LOG_WARN("the descriptor limit", static_cast<uint64_t>(lim.rlim_cur), "is below",
             static_cast<uint64_t>(wanted), "(four per connection of MaxConnections",
             max_connections, "); raise it (ulimit -n) or lower MaxConnections");
  }
}

}  // namespace

void Server::Listen() {
  Impl& s = *impl_;
  RaiseDescriptorLimit(s.opts.max_connections);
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

// Serves the accepted socket on a thread of its own; when no thread can be started the
// client is answered 503 and the socket closed. Called with `mu` held.
bool Server::Impl::StartWorker(int fd, const sockaddr_storage& peer) {
  auto conn =
      std::make_shared<Connection>(fd, FormatAddr(reinterpret_cast<const sockaddr*>(&peer)));
  workers.emplace_back();
  Worker& w = workers.back();
  w.conn = conn;
  try {
    std::function<void()> body = [this, &w, conn] {
      Serve(conn);
      conn->Shutdown();
      std::lock_guard l(mu);
      --active;
      w.done = true;
    };
    w.thread =
        opts.start_thread ? opts.start_thread(std::move(body)) : std::thread(std::move(body));
  } catch (const std::system_error& e) {
    LOG_ERROR("cannot start a connection thread:", e.what());
    workers.pop_back();
    // The answer fits any socket buffer; the socket closes with `conn`.
    conn->WriteAll(SerializeResponse(PlainResponse(503, "503 Service Unavailable\n"), false, false),
                   std::chrono::milliseconds(100));
    return false;
  }
  ++active;
  return true;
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
    if (cfd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        if (!s.accept_failing) LOG_ERROR("accept:", std::strerror(errno), "- backing off");
        s.accept_failing = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptBackoffMs));
      }
      continue;
    }
    s.accept_failing = false;
    SetSocketOptions(cfd);
    std::lock_guard lock(s.mu);
    if (s.active >= s.opts.max_connections) {
      s.Reject(cfd);
      continue;
    }
    s.cap_logged = false;
    s.StartWorker(cfd, peer);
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
    parser.header_limit(kHeadLimit);
    parser.body_limit(opts.max_body);
    beast::error_code ec;
    // The head alone: the body is read only once the action has been found and the
    // session checked (Context::ReadBody).
    http::read_header(stream, buffer, parser, ec);
    if (ec == http::error::body_limit) {  // a declared length over the limit
      AnswerTooLarge(*conn);
      return;
    }
    if (ec == http::error::header_limit) {
      Refuse(*conn, PlainResponse(431, "431 Request Header Fields Too Large"));
      return;
    }
    if (stream.deadline_passed) {
      LOG_INFO("request not received within HTTPRequestTimeout, closing the connection of",
               conn->peer);
      return;
    }
    if (ec) {
      if (!IsDisconnect(ec)) Refuse(*conn, PlainResponse(400, "400 Bad Request"));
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
    req.remote_addr = conn->peer;

    Response resp;
    Context ctx(req, resp);
    ctx.conn = conn.get();
    ctx.max_body = opts.max_body;
    beast::error_code body_ec;
    if (!parser.is_done()) {
      ctx.body = BodyState::kUnread;
      ctx.body_reader = [&](size_t limit) {
        if (auto declared = parser.content_length(); declared && *declared > limit) {
          return BodyState::kTooLarge;
        }
        if (util::IEquals(req.Header("Expect"), "100-continue") &&
            !conn->WriteAll("HTTP/1.1 100 Continue\r\n\r\n", opts.io_timeout)) {
          return BodyState::kFailed;
        }
        parser.body_limit(limit);
        http::read(stream, buffer, parser, body_ec);
        if (body_ec == http::error::body_limit) return BodyState::kTooLarge;
        if (body_ec) return BodyState::kFailed;
        req.body = std::move(parser.get().body());
        return BodyState::kRead;
      };
    }
    // Bytes already buffered past this request belong to whoever takes the connection.
    conn->pending.assign(static_cast<const char*>(buffer.data().data()), buffer.size());
    handler(ctx);
    if (ctx.upgraded) return;
    switch (ctx.body) {
      case BodyState::kTooLarge:
        AnswerTooLarge(*conn);
        return;
      case BodyState::kFailed:
        if (stream.deadline_passed) {
          LOG_INFO("request not received within HTTPRequestTimeout, closing the connection of",
                   conn->peer);
        } else if (!IsDisconnect(body_ec)) {
          Refuse(*conn, PlainResponse(400, "400 Bad Request"));
        }
        return;
      case BodyState::kUnread:
        // Answered without its body (refused, or an action that needs none): the body
        // is never read, so the connection cannot carry another request.
        Refuse(*conn, resp, req.method == "HEAD");
        return;
      case BodyState::kRead:
        break;
    }
    bool keep_alive = msg.keep_alive();
    if (!conn->WriteAll(SerializeResponse(resp, keep_alive, req.method == "HEAD"),
                        Clock::now() + opts.write_timeout, nullptr)) {
      LOG_INFO("answer not taken within HTTPWriteTimeout, closing the connection of", conn->peer);
      return;
    }
    if (!keep_alive) return;
  }
}

// Answers and ends a request whose remaining input is not read.
void Server::Impl::Refuse(Connection& conn, const Response& resp, bool head) {
  if (conn.WriteAll(SerializeResponse(resp, false, head), Clock::now() + opts.write_timeout,
                    nullptr)) {
    conn.DrainAndClose(Clock::now() + kDrainTime, kDrainBytes);
  }
}

void Server::Impl::AnswerTooLarge(Connection& conn) {
  LOG_ERROR("payload too large");
  Response r;
  r.status = 413;
  r.content_type = "text/html; charset=utf-8";
  r.body = "<html><body><h1>413 Request Entity Too Large</h1></body></html>";
  Refuse(conn, r);
}

}  // namespace web

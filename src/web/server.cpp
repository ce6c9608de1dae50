#include "web/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "util/log.h"
#include "web/connection.h"

namespace web {
namespace http = boost::beast::http;
namespace beast = boost::beast;

namespace {

// Adapts web::Connection to Beast's synchronous stream concepts.
struct SyncStream {
  Connection& conn;
  std::chrono::milliseconds timeout;

  using executor_type = void;

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, beast::error_code& ec) {
    ec = {};
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      long n = conn.ReadSome(static_cast<char*>(b.data()), b.size(), timeout);
      if (n < 0) {
        ec = boost::asio::error::timed_out;
        return 0;
      }
      if (n == 0) {
        ec = boost::asio::error::eof;
        return 0;
      }
      return static_cast<size_t>(n);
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
      if (!conn.WriteAll(std::string_view(static_cast<const char*>(b.data()), b.size()), timeout)) {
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

bool WriteResponse(Connection& conn, const Response& resp, bool keep_alive, bool head,
                   std::chrono::milliseconds timeout) {
  std::string out = StatusLine(resp.status);
  bool has_ct = false;
  for (const auto& [k, v] : resp.headers) {
    out += k + ": " + v + "\r\n";
  }
  if (!has_ct && !resp.content_type.empty()) out += "Content-Type: " + resp.content_type + "\r\n";
  out += "Server: binnacle\r\n";
  out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
  if (!keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
  if (!head) out += resp.body;
  return conn.WriteAll(out, timeout);
}

}  // namespace

struct Server::Impl {
  ServerOptions opts;
  Handler handler;
  int listen_fd = -1;
  int bound_port = 0;
  int wake_pipe[2] = {-1, -1};
  std::atomic<bool> stopping{false};

  std::mutex mu;
  std::condition_variable slot_cv;
  int active = 0;
  struct Worker {
    std::thread thread;
    std::shared_ptr<Connection> conn;
    std::atomic<bool> done{false};
  };
  std::list<Worker> workers;

  void Serve(const std::shared_ptr<Connection>& conn);
  void ReapFinished();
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
}

void Server::Listen() {
  std::string addr = impl_->opts.addr.empty() ? "0.0.0.0" : impl_->opts.addr;
  std::string where = addr + ":" + std::to_string(impl_->opts.port);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("listen tcp " + where + ": " + std::strerror(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(impl_->opts.port));
  if (::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) {
    ::close(fd);
    throw std::runtime_error("listen tcp " + where + ": bad address");
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 || ::listen(fd, 512) < 0) {
    std::string err = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("listen tcp " + where + ": " + err);
  }
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  impl_->bound_port = ntohs(sa.sin_port);
  impl_->listen_fd = fd;
  if (::pipe2(impl_->wake_pipe, O_CLOEXEC) < 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
}

int Server::port() const { return impl_->bound_port; }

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

void Server::Run() {
  Impl& s = *impl_;
  while (!s.stopping) {
    {
      std::unique_lock lock(s.mu);
      s.slot_cv.wait(lock, [&] { return s.stopping || s.active < s.opts.max_connections; });
    }
    if (s.stopping) break;
    pollfd fds[2] = {{s.listen_fd, POLLIN, 0}, {s.wake_pipe[0], POLLIN, 0}};
    int r = ::poll(fds, 2, 1000);
    s.ReapFinished();
    if (r <= 0 || !(fds[0].revents & POLLIN)) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int cfd = ::accept4(s.listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (cfd < 0) continue;
    int one = 1;
    ::setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char ip[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    auto conn = std::make_shared<Connection>(
        cfd, std::string(ip) + ":" + std::to_string(ntohs(peer.sin_port)));
    std::lock_guard lock(s.mu);
    ++s.active;
    s.workers.emplace_back();
    Impl::Worker& w = s.workers.back();
    w.conn = conn;
    w.thread = std::thread([&s, &w, conn] {
      s.Serve(conn);
      conn->Shutdown();
      {
        std::lock_guard l(s.mu);
        --s.active;
        w.done = true;
      }
      s.slot_cv.notify_one();
    });
  }
  // Shut every open connection and wait for its thread.
  std::list<Impl::Worker> rest;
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
  s.slot_cv.notify_all();
  std::lock_guard lock(s.mu);
  for (auto& w : s.workers) w.conn->Shutdown();
}

void Server::Impl::Serve(const std::shared_ptr<Connection>& conn) {
  beast::flat_buffer buffer;
  bool first = true;
  while (!stopping) {
    // Wait for the next request under the idle timeout, then read it under the I/O one.
    if (buffer.size() == 0) {
      pollfd p{conn->fd, POLLIN, 0};
      int r;
      do {
        r = ::poll(&p, 1, static_cast<int>(opts.idle_timeout.count()));
      } while (r < 0 && errno == EINTR);
      if (r <= 0 || conn->shut) return;
    }
    (void)first;
    first = false;
    SyncStream stream{*conn, opts.io_timeout};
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
      WriteResponse(*conn, r, false, false, opts.io_timeout);
      return;
    }
    if (ec) {
      if (ec != boost::asio::error::eof && ec != http::error::end_of_stream &&
          ec != boost::asio::error::timed_out && ec != boost::asio::error::broken_pipe) {
        Response r;
        r.status = 400;
        r.content_type = "text/plain; charset=utf-8";
        r.body = "400 Bad Request";
        WriteResponse(*conn, r, false, false, opts.io_timeout);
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
    if (!WriteResponse(*conn, resp, keep_alive, req.method == "HEAD", opts.io_timeout)) return;
    if (!keep_alive) return;
  }
}

}  // namespace web

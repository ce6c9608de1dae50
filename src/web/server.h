// The HTTP server: one acceptor thread, one thread per connection (synchronous Beast
// parsing over web::Connection), keep-alive with an idle timeout, TCP keep-alive probes,
// bodies up to a limit (413 above).
//
// Slow or silent clients cannot hold a thread for ever: the header and body of each
// request must arrive within `request_timeout` of its first byte, each answer must be
// taken within `write_timeout`, and a connection waiting for its next request is closed
// after `idle_timeout`. A request's body is read only when its action asks for it
// (Context::ReadBody, after the session check); a request answered without reading its
// body is closed after the answer. A head over 64 KiB is answered 431. At `max_connections`
// open connections a further client is answered 503 and closed at once.
// Connection threads are joined, never detached.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "web/context.h"

namespace web {

struct ServerOptions {
  // "" = all interfaces (IPv6 and IPv4 where the host has IPv6); else a host name or an
  // IPv4/IPv6 literal ("::1" or "[::1]"). A name is resolved once; its first IPv4
  // address is taken when it has one.
  std::string addr;
  int port = 8080;  // 0 = pick a free port
  int max_connections = 1024;
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds request_timeout{std::chrono::seconds(60)};
  // Longest wait for the peer to take bytes of an answer.
  std::chrono::milliseconds io_timeout{std::chrono::seconds(60)};
  size_t max_body = 64u << 20;
  // Longest time an answer may take to be written whole, however slowly the peer reads.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(60)};
  // Starts a connection thread; a std::system_error from it (no thread to be had) is
  // answered 503. Empty: std::thread. Tests replace it.
  std::function<std::thread(std::function<void()>)> start_thread{};
};

// Serves one parsed request: fills ctx.resp, or takes the connection over (ctx.upgraded).
using Handler = std::function<void(Context&)>;

class Server {
 public:
  Server(ServerOptions opts, Handler handler);
  ~Server();

  // Binds and listens; throws std::runtime_error naming the address on failure.
  void Listen();
  int port() const;
  // "127.0.0.1:8080", "[::1]:8080": the address actually bound.
  std::string address() const;
  // Accepts until Stop(); then joins every connection thread.
  void Run();
  // Callable from any thread or a signal-handling thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace web

// The HTTP server: one acceptor thread, one thread per connection (synchronous Beast
// parsing over web::Connection), keep-alive with an idle timeout, a cap on open
// connections (the acceptor waits for a free slot), bodies up to a limit (413 above).
// Connection threads are joined, never detached.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "web/context.h"

namespace web {

struct ServerOptions {
  std::string addr;  // "" = all interfaces
  int port = 8080;   // 0 = pick a free port
  int max_connections = 1024;
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds io_timeout{std::chrono::seconds(60)};
  size_t max_body = 64u << 20;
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
  // Accepts until Stop(); then joins every connection thread.
  void Run();
  // Callable from any thread or a signal-handling thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace web

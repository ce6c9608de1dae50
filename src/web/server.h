// The HTTP server: keep-alive connections waiting for their next request are parked in one
// epoll set and cost no thread; a small pool of worker threads waits on that set and
// serves a connection whose bytes have come on the thread that noticed them (synchronous
// Beast parsing over web::Connection), then parks it again. A worker whose connection
// waits for something for 2 ms (an API call, a database, a WebSocket, which keeps its
// thread for its life) or computes for 50 ms is replaced by another from the pool, started
// or woken by the monitor (the thread running Run), so light requests never queue behind
// slow ones; threads that stay unused end. TCP keep-alive probes on every socket; bodies
// up to a limit (413 above).
//
// Slow or silent clients cannot hold a thread for ever: the header and body of each
// request must arrive within `request_timeout` of its first byte, each answer must be
// taken within `write_timeout`, and a parked connection is closed after `idle_timeout`. A
// request's body is read only when its action asks for it (Context::ReadBody, after the
// session check); a request answered without reading its body is closed after the answer.
// A head over 64 KiB is answered 431.
//
// Two caps protect the process. `max_connections` counts connections at work (each holds
// a thread from its request's first byte until it is parked or closed): a request that
// comes while that many are at work is answered 503 and its connection closed.
// `max_idle_connections` counts parked connections (a descriptor and a few hundred bytes
// each): past it a new client is answered 503 at once. Threads are joined, never
// detached; Stop() shuts every connection and Run returns once every thread has ended.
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
  // Connections at work at once (each on a thread).
  int max_connections = 1024;
  // Parked connections at once; 0: what the descriptor limit leaves once max_connections
  // has four each (and 64 for the rest of the process), but at least max_connections.
  int max_idle_connections = 0;
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds request_timeout{std::chrono::seconds(60)};
  // Longest wait for the peer to take bytes of an answer.
  std::chrono::milliseconds io_timeout{std::chrono::seconds(60)};
  size_t max_body = 64u << 20;
  // Longest time an answer may take to be written whole, however slowly the peer reads.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(60)};
  // Starts a worker thread; while none can be had (a std::system_error from it), waiting
  // clients are answered 503. Empty: std::thread. Tests replace it.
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
  // Serves until Stop(); then joins every thread. The calling thread is the monitor.
  void Run();
  // Callable from any thread or a signal-handling thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace web

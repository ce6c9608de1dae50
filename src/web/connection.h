// One accepted TCP connection: a blocking socket with poll-based deadlines, so that no
// read or write can hang a connection thread for ever. Used by the HTTP loop and, after
// an upgrade, by the WebSocket (one reader and one writer thread may use it at once).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace web {

struct Connection {
  explicit Connection(int fd, std::string peer) : fd(fd), peer(std::move(peer)) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reads up to n bytes; waits at most `timeout` (negative = no limit) for data.
  // Returns bytes read, 0 at end of stream; -1 on error or timeout (errno_text set).
  long ReadSome(char* buf, size_t n, std::chrono::milliseconds timeout);
  // Writes all bytes or fails; each wait for the socket is bounded by `timeout`.
  bool WriteAll(std::string_view data, std::chrono::milliseconds timeout);
  // Wakes any blocked reader/writer and shuts the socket (idempotent).
  void Shutdown();

  int fd;
  std::string peer;
  std::string pending;  // bytes read past the last HTTP request (handed to a WebSocket)
  std::string error_text;
  std::atomic<bool> shut{false};
};

}  // namespace web

// One accepted TCP connection: a blocking socket with poll-based deadlines, so that no
// read or write can hang a connection thread for ever. Used by the HTTP loop and, after
// an upgrade, by the WebSocket (one reader and one writer thread may use it at once).
//
// Thread safety: ReadSome from one thread, WriteAll from one other thread
// (callers serialise their own writes), Shutdown from any thread. Errors are returned to
// the caller, never stored, so concurrent readers and writers share no mutable text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "net/stream.h"

namespace web {

struct Connection : net::Stream {
  using Clock = net::Clock;
  using Io = net::Io;

  explicit Connection(int fd, std::string peer) : fd(fd), peer(std::move(peer)) {}
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reads up to n bytes, waiting for data until `deadline` at most. kOk: *got bytes read
  // (at least 1); kEof: the peer finished sending; kTimeout, kError: *error says why.
  Io ReadSome(char* buf, size_t n, Clock::time_point deadline, size_t* got,
              std::string* error = nullptr) override;
  // Writes all bytes or fails; fails when the peer takes nothing for `timeout`. A failure
  // leaves a partial write behind: the caller must give the connection up.
  bool WriteAll(std::string_view data, std::chrono::milliseconds timeout,
                std::string* error = nullptr);
  // The same, finishing by `deadline` (the WebSocket's frames).
  bool WriteAll(std::string_view data, Clock::time_point deadline, std::string* error) override;
  // Ends an answer that leaves part of a request unread: our side is shut for writing,
  // then what the peer still sends is discarded until it closes, `deadline` passes or
  // `max_bytes` have come, so that closing does not reset the connection before the peer
  // has read the answer.
  void DrainAndClose(Clock::time_point deadline, size_t max_bytes);
  // Wakes any blocked reader/writer and shuts the socket (idempotent).
  void Shutdown() override;
  bool IsShut() const override { return shut; }

  const int fd;
  const std::string peer;
  std::string pending;  // bytes read past the last HTTP request (handed to a WebSocket)
  // The last ReadSome left nothing unread in the socket (it returned less than it was
  // asked for, or found nothing), so bytes that come later raise a new epoll event.
  bool drained = false;
  std::atomic<bool> shut{false};
};

}  // namespace web

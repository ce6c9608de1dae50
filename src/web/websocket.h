// A server-side WebSocket over the connection of the current request (RFC 6455; text and
// binary messages, no extensions). Beast stays out of this header.
//
// Contract, for bridges with one reader thread and one writer thread (terminals, the
// live log):
//  - Read() is used by one thread at a time; keep one thread in it for the whole life of
//    the socket, even where incoming messages are not used. Besides waiting for the next
//    data message it answers the peer's pings, sends a ping every ping interval (the
//    `WebSocketPingInterval` setting, 30 s) and, when nothing at all has come from the
//    peer for two intervals, closes the socket and returns nullopt. Pings also keep
//    proxies from closing a quiet session.
//  - WriteText/WriteBinary may be called from any thread. Frames never interleave: one
//    write lock covers each frame, and Read() takes the same lock for pings and pongs.
//    A write fails (false) once the socket is closed or when the peer takes no bytes for
//    30 s; a failed write closes the socket.
//  - Close() may be called from any thread at any time; a Read() or write blocked in
//    another thread returns at once (nullopt / false). The destructor closes too.
//  - Whenever Read() returns nullopt the socket is closed, so a writer thread learns of
//    it on its next write; error() then tells why ("" after a normal close by either
//    side).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace web {

class Context;

class WebSocket {
 public:
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Sends one text (or binary) message; false once the peer is gone.
  bool WriteText(std::string_view msg);
  bool WriteBinary(std::string_view msg);
  // Reads the next data message; nullopt when the connection is closed, broken or idle.
  std::optional<std::string> Read(bool* is_binary = nullptr);
  // Sends a close frame (normal closure) and shuts the socket; safe to call twice.
  void Close();
  // Why the socket ended; "" while open or after a normal close.
  std::string error() const;

  struct Impl;
  explicit WebSocket(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Upgrade settings shared by every WebSocket endpoint: 1024-byte read and write buffers,
// no compression, no subprotocol, no handshake timeout, and the origin check (no Origin
// header, or an Origin whose host equals Host, or one listed in `ws_allowed_origins`).
// The ping interval is the start-up one (web::G().ws_ping_interval).
// On refusal it answers the HTTP error itself (403 bad origin, 400 bad handshake) and
// returns nullptr with *error set.
std::unique_ptr<WebSocket> Upgrade(Context& ctx, std::string* error);

}  // namespace web

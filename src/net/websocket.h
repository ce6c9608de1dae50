// A WebSocket connection (RFC 6455; text and binary messages, no extensions) over a
// net::Stream, in the server role (a browser on an accepted socket) or the client role
// (the exec stream to the API server). The handshake is done by the caller.
//
// Contract, for bridges with one reader thread and one writer thread (terminals, the
// live log, the exec stream):
//  - Read() is used by one thread at a time; keep one thread in it for the whole life of
//    the socket, even where incoming messages are not used. Besides waiting for the next
//    data message it answers the peer's pings and close, sends a ping every ping interval
//    and, when nothing at all has come from the peer for the idle limit, closes the socket
//    and returns nullopt. Pings also keep proxies from closing a quiet session.
//  - WriteText/WriteBinary may be called from any thread. Frames never interleave: one
//    write lock covers each frame, and Read() takes the same lock for pings and pongs.
//    A write fails (false) once the socket is closed or when a frame cannot be written
//    within the write timeout; a failed write closes the socket.
//  - Close() may be called from any thread at any time; a Read() or write blocked in
//    another thread returns at once (nullopt / false). The destructor closes too.
//  - Whenever Read() returns nullopt the socket is closed, so a writer thread learns of
//    it on its next write; error() then tells why ("" after a close handshake started by
//    either side) and peer_close() what the peer's close frame said.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/stream.h"
#include "net/websocket_codec.h"

namespace net {

struct WebSocketOptions {
  ws::Role role = ws::Role::kServer;
  // Zero: no pings and no idle limit (only for code that sets it so on purpose).
  std::chrono::milliseconds ping_interval{0};
  // Nothing heard from the peer for this long closes the socket; zero means two ping
  // intervals. A ping always gets at least one interval to be answered.
  std::chrono::milliseconds idle_limit{0};
  std::chrono::milliseconds write_timeout{std::chrono::seconds(30)};
  size_t max_message = size_t{16} << 20;
  size_t read_buffer = 16 * 1024;  // bytes asked of the stream per read
  // Bytes that arrived behind the handshake and belong to the WebSocket.
  std::string pending;
};

class WebSocket {
 public:
  // Over a stream the caller keeps alive for the socket's life (an accepted connection).
  WebSocket(Stream& stream, WebSocketOptions opts);
  // Over a stream the socket owns (a connection it was handed after an upgrade).
  WebSocket(std::unique_ptr<Stream> stream, WebSocketOptions opts);
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Sends one text (or binary) message; false once the peer is gone.
  bool WriteText(std::string_view msg);
  bool WriteBinary(std::string_view msg);
  // Reads the next data message; nullopt when the connection is closed, broken or idle.
  std::optional<std::string> Read(bool* is_binary = nullptr);
  // Sends a close frame (normal closure) and shuts the stream; safe to call twice.
  void Close();
  // Why the socket ended; "" while open or after a close handshake.
  std::string error() const;
  // The status of the peer's close frame, once one came.
  std::optional<ws::CloseStatus> peer_close() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace net

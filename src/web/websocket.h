// A server-side WebSocket over the connection of the current request. Blocking; the
// connection thread reads, and one other thread may write at the same time (writes
// are serialised internally). Beast stays inside websocket.cpp.
#pragma once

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
  // Reads the next data message; nullopt when the connection is closed or broken.
  std::optional<std::string> Read(bool* is_binary = nullptr);
  // Sends a close frame (normal closure) and shuts the socket; safe to call twice.
  void Close();

  struct Impl;
  explicit WebSocket(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Upgrade settings shared by every WebSocket endpoint: 1024-byte read and write buffers,
// no compression, no subprotocol, no handshake timeout, and the origin check (no Origin
// header, or an Origin whose host equals Host, or one listed in `ws_allowed_origins`).
// On refusal it answers the HTTP error itself (403 bad origin, 400 bad handshake) and
// returns nullptr with *error set.
std::unique_ptr<WebSocket> Upgrade(Context& ctx, std::string* error);

}  // namespace web

// The server side of every WebSocket endpoint: the upgrade of the current request's
// connection. The socket itself is net::WebSocket (see its header for the contract: one
// reader thread that also pings and watches the idle limit, writes from any thread,
// Close() from any thread); here it pings every `WebSocketPingInterval` (30 s) and is
// closed after two intervals without a word from the peer. Beast stays out of this header.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "net/websocket.h"

namespace web {

class Context;

using WebSocket = net::WebSocket;

// What an endpoint may set on its socket.
struct UpgradeOptions {
  // Longer browser messages close the socket with 1009 (message too big).
  size_t max_message = size_t{16} << 20;
};

// The refusals of an upgrade, without any side effect: method, the upgrade headers, the
// version, the origin check (no Origin header, or an Origin whose host equals Host, or one
// listed in `ws_allowed_origins`) and the key. False when refused: the HTTP error is
// answered (405 method, 403 bad origin, 400 bad handshake) and *error set. Endpoints that
// act before upgrading (audit rows, logins) call it first, so a request that can never
// become a WebSocket causes none of that.
bool CheckUpgrade(Context& ctx, std::string* error);

// Upgrade settings shared by every WebSocket endpoint: 1024-byte read and write buffers,
// no compression, no subprotocol, no handshake timeout. The ping interval is the start-up
// one (web::G().ws_ping_interval). Refuses as CheckUpgrade does (nullptr, *error set),
// else answers 101 and returns the socket.
std::unique_ptr<WebSocket> Upgrade(Context& ctx, std::string* error, UpgradeOptions opts = {});

}  // namespace web

// The server side of every WebSocket endpoint: the upgrade of the current request's
// connection. The socket itself is net::WebSocket (see its header for the contract: one
// reader thread that also pings and watches the idle limit, writes from any thread,
// Close() from any thread); here it pings every `WebSocketPingInterval` (30 s) and is
// closed after two intervals without a word from the peer. Beast stays out of this header.
#pragma once

#include <memory>
#include <string>

#include "net/websocket.h"

namespace web {

class Context;

using WebSocket = net::WebSocket;

// Upgrade settings shared by every WebSocket endpoint: 1024-byte read and write buffers,
// no compression, no subprotocol, no handshake timeout, and the origin check (no Origin
// header, or an Origin whose host equals Host, or one listed in `ws_allowed_origins`).
// The ping interval is the start-up one (web::G().ws_ping_interval).
// On refusal it answers the HTTP error itself (403 bad origin, 400 bad handshake) and
// returns nullptr with *error set.
std::unique_ptr<WebSocket> Upgrade(Context& ctx, std::string* error);

}  // namespace web

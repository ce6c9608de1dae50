// Process-wide state built during start-up and read-only afterwards (shared by request
// threads without locks).
#pragma once

#include <chrono>
#include <string>

namespace web {

struct Globals {
  std::string run_mode = "prod";  // `RunMode`: "dev" or "prod"
  // `WebSocketPingInterval`: every WebSocket pings this often and is closed after two
  // intervals without a word from the peer.
  std::chrono::milliseconds ws_ping_interval{std::chrono::seconds(30)};
  // `ws_allowed_origins`: the comma-separated origins (or host:port) besides the console's
  // own host whose pages may open WebSockets and send state-changing requests.
  std::string ws_allowed_origins;
};

const Globals& G();
Globals& MutableGlobals();  // start-up only

}  // namespace web

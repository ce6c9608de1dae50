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
};

const Globals& G();
Globals& MutableGlobals();  // start-up only

}  // namespace web

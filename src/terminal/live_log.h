// The live deployment log: a cluster's log file followed line by line into a WebSocket.
#pragma once

#include <string>

#include "net/websocket.h"

namespace terminal {

// Sends each line of the file at `path` (those there and those still to come) as
// {"message": line} followed by "\n", until the browser goes or a send fails; then closes
// the socket. Messages from the browser are read and not used.
void FollowLog(net::WebSocket& ws, const std::string& path);

}  // namespace terminal

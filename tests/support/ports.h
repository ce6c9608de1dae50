// Ports and loopback addresses for servers that tests start themselves.
#pragma once

#include <string>

namespace testing_support {

// A TCP port that is free on 127.0.0.1 now and lies below the kernel's ephemeral range
// (net.ipv4.ip_local_port_range), so no outgoing connection of the suite takes it while a
// server that is stopped and started again on it is down. Throws when none is found.
int FreeServerPort();

// A listening TCP socket on `port` of the first address 127.0.N.`host` (N = 0, 1, ...) where
// that port is free, for stand-ins of services with a well-known port (ssh 22). Sets
// *address; the caller closes the descriptor. Throws when no address is free.
int ListenOnFreeLoopback(int port, int host, std::string* address);

}  // namespace testing_support

/*
 * Finds usable ports by trial: a port counts as free when a socket can bind to it and listen.
 * FreeServerPort closes its probe and returns just the number, while ListenOnFreeLoopback hands
 * over the open socket.
 */
#include "support/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>

#include "util/file.h"

namespace testing_support {
namespace {

// A listening socket on address:port, or -1 when the port is taken there.
int Listen(const std::string& address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  // Any bind or listen failure gives -1, which both callers take as a cue to try the next
  // candidate.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int FreeServerPort() {
  int ephemeral_low = 32768;
  std::string range = util::ReadFile("/proc/sys/net/ipv4/ip_local_port_range");
  // The file holds two numbers, low then high; stoi stops at the whitespace, so "32768 60999"
  // gives 32768 and ports are drawn from 20000 to 32767 inclusive.
  if (!range.empty()) ephemeral_low = std::stoi(range);
  const int low = 20000, high = ephemeral_low - 1;
  if (high <= low) throw std::runtime_error("no port range below the ephemeral ports");
  std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> in_range(low, high);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port = in_range(pick);
    int fd = Listen("127.0.0.1", port);
    if (fd >= 0) {
      close(fd);
      return port;
    }
  }
  throw std::runtime_error("no free port below " + std::to_string(ephemeral_low));
}

int ListenOnFreeLoopback(int port, int host, std::string* address) {
  for (int n = 0; n < 256; ++n) {
    std::string candidate = "127.0." + std::to_string(n) + "." + std::to_string(host);
    int fd = Listen(candidate, port);
    if (fd >= 0) {
      *address = candidate;
      return fd;
    }
  }
  throw std::runtime_error("port " + std::to_string(port) + " is taken on every 127.0.N." +
                           std::to_string(host));
}

}  // namespace testing_support

#include "web/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace web {

Connection::~Connection() {
  if (fd >= 0) ::close(fd);
}

long Connection::ReadSome(char* buf, size_t n, std::chrono::milliseconds timeout) {
  while (true) {
    if (shut) {
      error_text = "connection closed";
      return -1;
    }
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
    if (r == 0) {
      error_text = "i/o timeout";
      return -1;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      error_text = std::strerror(errno);
      return -1;
    }
    ssize_t got = ::recv(fd, buf, n, 0);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      error_text = std::strerror(errno);
      return -1;
    }
    return got;
  }
}

bool Connection::WriteAll(std::string_view data, std::chrono::milliseconds timeout) {
  while (!data.empty()) {
    if (shut) return false;
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
    if (r == 0) {
      error_text = "i/o timeout";
      return false;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      error_text = std::strerror(errno);
      return false;
    }
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      error_text = std::strerror(errno);
      return false;
    }
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void Connection::Shutdown() {
  bool expected = false;
  if (shut.compare_exchange_strong(expected, true)) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace web

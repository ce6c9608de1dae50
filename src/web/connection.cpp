#include "web/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace web {
namespace {

// Milliseconds left until `deadline`, rounded up so poll never wakes just before it;
// -1 (no limit) for the far future.
int PollTimeout(Connection::Clock::time_point deadline) {
  if (deadline == Connection::Clock::time_point::max()) return -1;
  auto left = deadline - Connection::Clock::now();
  if (left <= Connection::Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void Set(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Writes until done, waiting for room at most wait_ms() milliseconds each time.
template <typename WaitMs>
bool WriteLoop(int fd, const std::atomic<bool>& shut, std::string_view data, WaitMs wait_ms,
               std::string* error) {
  // Sent at once when the socket has room, as it nearly always has; waited for otherwise.
  // Never blocks in send: a blocking socket would wait there until all was taken, past
  // any deadline, however slowly the peer reads.
  bool wait = false;
  while (!data.empty()) {
    if (shut) {
      Set(error, "use of closed network connection");
      return false;
    }
    if (!wait) {
      ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0) {
        data.remove_prefix(static_cast<size_t>(sent));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        Set(error, std::strerror(errno));
        return false;
      }
      wait = true;
    }
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, wait_ms());
    if (r == 0) {
      Set(error, "i/o timeout");
      return false;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      Set(error, std::strerror(errno));
      return false;
    }
    wait = false;
  }
  return true;
}

}  // namespace

Connection::~Connection() {
  if (fd >= 0) ::close(fd);
}

Connection::Io Connection::ReadSome(char* buf, size_t n, Clock::time_point deadline, size_t* got,
                                    std::string* error) {
  *got = 0;
  // Read at once when bytes are there (a connection goes to work when they have come);
  // waited for otherwise.
  bool wait = false;
  while (true) {
    if (shut) {
      Set(error, "use of closed network connection");
      return Io::kError;
    }
    if (!wait) {
      ssize_t n_read = ::recv(fd, buf, n, MSG_DONTWAIT);
      if (n_read > 0) {
        *got = static_cast<size_t>(n_read);
        drained = *got < n;
        return Io::kOk;
      }
      if (n_read == 0) {
        // Our own Shutdown() also ends the stream; that is not the peer finishing.
        if (!shut) return Io::kEof;
        Set(error, "use of closed network connection");
        return Io::kError;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        Set(error, std::strerror(errno));
        return Io::kError;
      }
      drained = true;
      wait = true;
    }
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, PollTimeout(deadline));
    if (r == 0) {
      Set(error, "i/o timeout");
      return Io::kTimeout;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      Set(error, std::strerror(errno));
      return Io::kError;
    }
    wait = false;
  }
}

bool Connection::WriteAll(std::string_view data, std::chrono::milliseconds timeout,
                          std::string* error) {
  auto wait = [timeout] { return timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()); };
  return WriteLoop(fd, shut, data, wait, error);
}

bool Connection::WriteAll(std::string_view data, Clock::time_point deadline, std::string* error) {
  return WriteLoop(
      fd, shut, data, [deadline] { return PollTimeout(deadline); }, error);
}

void Connection::DrainAndClose(Clock::time_point deadline, size_t max_bytes) {
  if (shut) return;
  ::shutdown(fd, SHUT_WR);
  net::Discard(*this, deadline, max_bytes);
  Shutdown();
}

void Connection::Shutdown() {
  bool expected = false;
  if (shut.compare_exchange_strong(expected, true)) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace web

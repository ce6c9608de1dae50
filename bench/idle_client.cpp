// The client side of bench/idle.sh: opens WebSockets and idle keep-alive connections to a
// server and holds them, then measures the latency of a stream of requests from another
// connection meanwhile, reading the server's resident memory at each step. Prints
// "key=value" lines for the script.
//
//   bench_idle_client PORT SERVER_PID IDLE WEBSOCKETS WS_PATH COOKIE REQUESTS
//
// Each idle connection makes one request (GET /v1/user, the 401 envelope) and is then left
// silent, as a browser's keep-alive connection is between clicks. Each WebSocket is an
// upgrade of WS_PATH with the session COOKIE. Blocking sockets and plain syscalls: one
// connection at a time is enough to open them, and the measured stream is sequential.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int g_port = 0;

int Dial() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(g_port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool SendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads one answer head (and its body when it declares a length) within 10 s; the status,
// or -1 when the connection failed or closed first.
int ReadAnswer(int fd) {
  std::string in;
  char buf[4096];
  size_t head_end = std::string::npos;
  size_t want = 0;
  auto until = Clock::now() + std::chrono::seconds(10);
  while (true) {
    if (head_end != std::string::npos && in.size() >= want) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return -1;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return -1;
    in.append(buf, static_cast<size_t>(n));
    if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
      want = head_end + 4;
      const char* cl = "\r\nContent-Length: ";
      size_t at = in.find(cl);
      if (at != std::string::npos && at < head_end) want += std::strtoul(&in[at + 18], nullptr, 10);
    }
  }
  if (in.rfind("HTTP/1.1 ", 0) != 0) return -1;
  return std::atoi(in.c_str() + 9);
}

const std::string kRequest = "GET /v1/user HTTP/1.1\r\nHost: bench\r\n\r\n";

// Still open: nothing read says the server closed it (bytes waiting, such as a WebSocket's
// messages, count as open).
bool StillOpen(int fd) {
  char c;
  ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

long RssKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

int Threads(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The figures of one stream: requests that failed and the latency percentiles.
void Report(const char* name, const std::vector<double>& ms, int failed) {
  std::printf("%s_requests=%zu\n%s_failed=%d\n", name, ms.size(), name, failed);
  std::printf("%s_p50_ms=%.3f\n%s_p99_ms=%.3f\n%s_max_ms=%.3f\n", name, Percentile(ms, 0.5), name,
              Percentile(ms, 0.99), name, Percentile(ms, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr, "usage: %s PORT SERVER_PID IDLE WEBSOCKETS WS_PATH COOKIE REQUESTS\n",
                 argv[0]);
    return 2;
  }
  g_port = std::atoi(argv[1]);
  const int pid = std::atoi(argv[2]);
  const int idle = std::atoi(argv[3]);
  const int websockets = std::atoi(argv[4]);
  const std::string ws_path = argv[5];
  const std::string cookie = argv[6];
  const int requests = std::atoi(argv[7]);

  std::printf("rss_start_kib=%ld\nthreads_start=%d\n", RssKiB(pid), Threads(pid));

  std::vector<int> ws_fds;
  const std::string upgrade = "GET " + ws_path +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(g_port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\nCookie: " +
                              cookie + "\r\n\r\n";
  for (int i = 0; i < websockets; ++i) {
    int fd = Dial();
    if (fd < 0 || !SendAll(fd, upgrade) || ReadAnswer(fd) != 101) {
      std::fprintf(stderr, "WebSocket %d was not opened\n", i);
      if (fd >= 0) ::close(fd);
      continue;
    }
    ws_fds.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::printf("websockets_opened=%zu\nrss_ws_kib=%ld\nthreads_ws=%d\n", ws_fds.size(), RssKiB(pid),
              Threads(pid));

  std::vector<int> idle_fds;
  idle_fds.reserve(static_cast<size_t>(idle));
  int refused = 0;
  for (int i = 0; i < idle; ++i) {
    int fd = Dial();
    if (fd < 0) {
      ++refused;
      continue;
    }
    int status = SendAll(fd, kRequest) ? ReadAnswer(fd) : -1;
    if (status != 200) {
      ++refused;
      ::close(fd);
      continue;
    }
    idle_fds.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::printf("idle_opened=%zu\nidle_refused=%d\nrss_idle_kib=%ld\nthreads_idle=%d\n",
              idle_fds.size(), refused, RssKiB(pid), Threads(pid));
  std::fflush(stdout);

  // The measured client: a stream on one keep-alive connection, then a shorter one that
  // opens a connection per request (the accept path as well).
  std::vector<double> keep_ms, fresh_ms;
  int keep_failed = 0, fresh_failed = 0;
  int fd = Dial();
  for (int i = 0; i < requests; ++i) {
    auto t0 = Clock::now();
    if (fd < 0 || !SendAll(fd, kRequest) || ReadAnswer(fd) != 200) {
      ++keep_failed;
      if (fd >= 0) ::close(fd);
      fd = Dial();
      continue;
    }
    keep_ms.push_back(Ms(Clock::now() - t0));
  }
  if (fd >= 0) ::close(fd);
  for (int i = 0; i < requests / 10; ++i) {
    auto t0 = Clock::now();
    int c = Dial();
    bool ok = c >= 0 && SendAll(c, kRequest) && ReadAnswer(c) == 200;
    if (c >= 0) ::close(c);
    if (!ok) {
      ++fresh_failed;
      continue;
    }
    fresh_ms.push_back(Ms(Clock::now() - t0));
  }
  Report("keepalive", keep_ms, keep_failed);
  Report("fresh", fresh_ms, fresh_failed);

  // Were they held? Every WebSocket and every idle connection still open, and the idle
  // ones still answer.
  size_t ws_open = std::count_if(ws_fds.begin(), ws_fds.end(), StillOpen);
  size_t idle_open = 0, idle_answering = 0;
  for (int c : idle_fds) {
    if (!StillOpen(c)) continue;
    ++idle_open;
    idle_answering += SendAll(c, kRequest) && ReadAnswer(c) == 200;
  }
  std::printf("websockets_held=%zu\nidle_held=%zu\nidle_answering=%zu\nrss_end_kib=%ld\n", ws_open,
              idle_open, idle_answering, RssKiB(pid));
  for (int c : idle_fds) ::close(c);
  for (int c : ws_fds) ::close(c);
  return 0;
}

#include "web/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "web/connection.h"

namespace {

using namespace std::chrono_literals;

// A server on a thread of its own, stopped and joined at the end of the test.
class RunningServer {
 public:
  RunningServer(web::ServerOptions opts, web::Handler handler)
      : server_(std::move(opts), std::move(handler)) {
    server_.Listen();
    thread_ = std::thread([this] { server_.Run(); });
  }
  ~RunningServer() {
    server_.Stop();
    thread_.join();
  }
  web::Server& server() { return server_; }

 private:
  web::Server server_;
  std::thread thread_;
};

// One "GET /" over a fresh connection to an address literal; the whole answer, or "" when
// the connection could not be made.
std::string Exchange(const std::string& ip, int port) {
  sockaddr_storage ss{};
  socklen_t len;
  if (ip.find(':') != std::string::npos) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, ip.c_str(), &in6->sin6_addr);
    len = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&ss);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &in4->sin_addr);
    len = sizeof *in4;
  }
  int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    close(fd);
    return "";
  }
  std::string req = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 10000) > 0) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

std::string BodyOf(const std::string& answer) {
  auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

void AnswerPeer(web::Context& ctx) {
  ctx.resp.content_type = "text/plain";
  ctx.resp.body = ctx.req.remote_addr.substr(0, ctx.req.remote_addr.rfind(':'));
}

// HTTPAddr took only IPv4 literals.
TEST(ServerTest, ListensOnHostNamesAndIpv6AsWellAsIpv4) {
  struct Case {
    const char* addr;
    const char* bound_host;          // address() without the port
    std::vector<std::string> reach;  // literals a client connects to; each sees itself
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", {"127.0.0.1"}},
      {"localhost", "127.0.0.1", {"127.0.0.1"}},
      {"::1", "[::1]", {"::1"}},
      {"[::1]", "[::1]", {"::1"}},
      // All interfaces, both families; an IPv4 peer shows as IPv4.
      {"", "[::]", {"127.0.0.1", "::1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    RunningServer s({.addr = c.addr, .port = 0}, AnswerPeer);
    int port = s.server().port();
    ASSERT_GT(port, 0);
    EXPECT_EQ(s.server().address(), std::string(c.bound_host) + ":" + std::to_string(port));
    for (const auto& ip : c.reach) {
      std::string answer = Exchange(ip, port);
      EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << ip << ": " << answer;
      std::string want = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
      EXPECT_EQ(BodyOf(answer), want);
    }
  }
}

TEST(ServerTest, AnAddressThatCannotBeListenedOnIsAnError) {
  for (const char* addr : {"no-such-host.invalid", "192.0.2.1", "::ffff:zz"}) {
    web::Server s({.addr = addr, .port = 0}, AnswerPeer);
    try {
      s.Listen();
      ADD_FAILURE() << addr << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("listen tcp ", 0), 0u) << e.what();
    }
  }
}

// A peer that vanished without a word was never noticed on a quiet connection.
TEST(ServerTest, AcceptedSocketsProbeTheirPeerWithTcpKeepAlive) {
  RunningServer s({.addr = "127.0.0.1", .port = 0}, [](web::Context& ctx) {
    int on = 0, idle = 0, intvl = 0, cnt = 0;
    socklen_t l = sizeof(int);
    getsockopt(ctx.conn->fd, SOL_SOCKET, SO_KEEPALIVE, &on, &l);
    getsockopt(ctx.conn->fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &l);
    getsockopt(ctx.conn->fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, &l);
    getsockopt(ctx.conn->fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, &l);
    ctx.resp.body = std::to_string(on) + " " + std::to_string(idle + intvl * cnt);
  });
  // On, and a silent dead peer is given up within about a minute, not the kernel's two
  // hours.
  std::string body = BodyOf(Exchange("127.0.0.1", s.server().port()));
  ASSERT_EQ(body.substr(0, 2), "1 ") << body;
  EXPECT_LE(std::stoi(body.substr(2)), 120) << body;
}

// A thread that could not be started ended the process (std::system_error escaped the
// acceptor); the client is now answered 503 and the server goes on.
TEST(ServerTest, AConnectionThreadThatCannotStartIsAnswered503) {
  std::atomic<bool> refuse{true};
  web::ServerOptions opts{.addr = "127.0.0.1", .port = 0};
  opts.start_thread = [&refuse](std::function<void()> body) {
    if (refuse) throw std::system_error(EAGAIN, std::generic_category(), "no thread");
    return std::thread(std::move(body));
  };
  RunningServer s(opts, AnswerPeer);
  EXPECT_EQ(Exchange("127.0.0.1", s.server().port()).rfind("HTTP/1.1 503", 0), 0u);
  refuse = false;
  EXPECT_EQ(Exchange("127.0.0.1", s.server().port()).rfind("HTTP/1.1 200", 0), 0u);
}

// The soft descriptor limit is raised to the hard one when the server starts listening.
TEST(ServerTest, ListeningRaisesTheSoftDescriptorLimitToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 512) GTEST_SKIP() << "hard limit too low to lower the soft one";
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  {
    web::Server s({.addr = "127.0.0.1", .port = 0}, AnswerPeer);
    s.Listen();
  }
  rlimit now{};
  getrlimit(RLIMIT_NOFILE, &now);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  setrlimit(RLIMIT_NOFILE, &saved);
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// With no descriptor left, accept failed at once and the acceptor polled again at once:
// a core spun for as long as the shortage lasted.
TEST(ServerTest, AcceptFailingForLackOfDescriptorsBacksOffInsteadOfSpinning) {
  {
    // A server run and stopped first, so that every type the sanitizers check on the way
    // has been checked once before descriptors run short (a first check needs one).
    RunningServer warm({.addr = "127.0.0.1", .port = 0}, AnswerPeer);
    ASSERT_EQ(Exchange("127.0.0.1", warm.server().port()).rfind("HTTP/1.1 200", 0), 0u);
  }
  RunningServer s({.addr = "127.0.0.1", .port = 0}, AnswerPeer);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Use up every descriptor below a low limit, then let one client wait in the backlog.
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(s.server().port()));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  std::vector<int> held;
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int fd; (fd = dup(0)) >= 0;) held.push_back(fd);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  double before = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double used = CpuSeconds() - before;
  for (int fd : held) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  close(client);
  // A spinning acceptor takes the whole second; one that backs off takes a few percent.
  EXPECT_LT(used, 0.5) << "acceptor spun while descriptors were short";
}

int Dial(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The next whole answer (head and the body its Content-Length declares); "" when the
// connection closes or nothing whole comes within 20 s.
std::string ReadAnswer(int fd) {
  std::string in;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 20000) > 0) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return "";
    in.append(buf, static_cast<size_t>(n));
    size_t end = in.find("\r\n\r\n");
    size_t cl = in.find("Content-Length: ");
    if (end != std::string::npos && cl != std::string::npos &&
        in.size() >= end + 4 + std::stoul(in.substr(cl + 16))) {
      return in;
    }
  }
  return "";
}

// True once the server has closed `fd` (within 20 s), whatever it sent before.
bool ClosedByServer(int fd) {
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 20000) > 0) {
    if (recv(fd, buf, sizeof buf, 0) <= 0) return true;
  }
  return false;
}

int Threads() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

const std::string kGet = "GET /x HTTP/1.1\r\nHost: x\r\n\r\n";

// Each keep-alive connection held a thread while it waited for its next request, so the
// 1,025th browser was refused; waiting connections now hold none, and are served again
// when they speak.
TEST(ServerTest, WaitingConnectionsHoldNoThreadAndAreServedWhenTheySpeak) {
  RunningServer s({.addr = "127.0.0.1", .port = 0}, AnswerPeer);
  const int before = Threads();
  std::vector<int> fds;
  for (int i = 0; i < 300; ++i) {
    fds.push_back(Dial(s.server().port()));
    ASSERT_TRUE(SendAll(fds.back(), kGet));
    ASSERT_EQ(ReadAnswer(fds.back()).rfind("HTTP/1.1 200", 0), 0u) << i;
  }
  // A few pool threads may have come and gone; nothing like one per connection.
  EXPECT_LT(Threads() - before, 30) << "threads grew with the waiting connections";
  for (int fd : fds) {
    ASSERT_TRUE(SendAll(fd, kGet));
    EXPECT_EQ(ReadAnswer(fd).rfind("HTTP/1.1 200", 0), 0u);
  }
  // Two requests in one packet: the second, read ahead with the first, is answered too.
  ASSERT_TRUE(SendAll(fds[0], kGet + kGet));
  std::string both = ReadAnswer(fds[0]);
  if (both.find("HTTP/1.1 200", 1) == std::string::npos) both += ReadAnswer(fds[0]);
  EXPECT_NE(both.find("HTTP/1.1 200", 1), std::string::npos) << both;
  for (int fd : fds) close(fd);
}

// Bytes that come while a connection is at work are read by its worker once it is done:
// a request sent in one packet while the previous one is being answered, one sent in two
// packets (the second takes the connection out of the epoll set for the rest of the
// work), and one sent once the connection waits again.
TEST(ServerTest, RequestsThatComeWhileTheConnectionIsAtWorkAreAnswered) {
  std::mutex mu;
  std::condition_variable cv;
  int held = 0, released = 0;
  RunningServer s({.addr = "127.0.0.1", .port = 0}, [&](web::Context& ctx) {
    if (ctx.req.path == "/hold") {
      std::unique_lock lock(mu);
      int me = ++held;
      cv.notify_all();
      cv.wait_for(lock, 60s, [&] { return released >= me; });
    }
    ctx.resp.body = ctx.req.path;
  });
  int fd = Dial(s.server().port());
  struct Case {
    const char* name;
    std::vector<std::string> packets;  // the next request, sent while /hold is at work
  } cases[] = {
      {"/one", {"GET /one HTTP/1.1\r\nHost: x\r\n\r\n"}},
      {"/two", {"GET /two HTTP/1.1\r\n", "Host: x\r\n\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SendAll(fd, "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return held > released; }));
    }
    for (const auto& packet : c.packets) {
      ASSERT_TRUE(SendAll(fd, packet));
      std::this_thread::sleep_for(50ms);  // apart, so that each raises an event of its own
    }
    {
      std::lock_guard lock(mu);
      ++released;
    }
    cv.notify_all();
    std::string answers = ReadAnswer(fd);
    if (answers.find(c.name) == std::string::npos) answers += ReadAnswer(fd);
    EXPECT_NE(answers.find("/hold"), std::string::npos) << answers;
    EXPECT_NE(answers.find(c.name), std::string::npos) << answers;
  }
  std::this_thread::sleep_for(50ms);  // waiting again by now
  ASSERT_TRUE(SendAll(fd, kGet));
  EXPECT_EQ(ReadAnswer(fd).rfind("HTTP/1.1 200", 0), 0u);
  close(fd);
}

// Past a cap a client is answered 503 and closed at once; once a place is free the next
// is served. MaxConnections counts connections at work (here one whose request head has
// not all come), MaxIdleConnections connections waiting for a request (here two that sent
// nothing).
TEST(ServerTest, PastEitherCapAClientGets503AndAFreedPlaceServesAgain) {
  struct Case {
    const char* name;
    web::ServerOptions opts;
    int held;
    std::string held_bytes;
  } cases[] = {
      {"at work", {.addr = "127.0.0.1", .port = 0, .max_connections = 1}, 1, "GET /x HTTP/1.1\r\n"},
      {"waiting", {.addr = "127.0.0.1", .port = 0, .max_idle_connections = 2}, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunningServer s(c.opts, AnswerPeer);
    std::vector<int> held;
    for (int i = 0; i < c.held; ++i) {
      held.push_back(Dial(s.server().port()));
      ASSERT_TRUE(c.held_bytes.empty() || SendAll(held.back(), c.held_bytes));
    }
    // The held connections take their places as soon as the server has seen them. One seen
    // only while a probe was at work was itself refused: it is dialled again.
    auto redial_refused = [&] {
      for (int& fd : held) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) continue;
        close(fd);
        fd = Dial(s.server().port());
        SendAll(fd, c.held_bytes);
      }
    };
    std::string refused;
    for (int tries = 0; tries < 500 && refused.rfind("HTTP/1.1 503", 0) != 0; ++tries) {
      redial_refused();
      int fd = Dial(s.server().port());
      SendAll(fd, kGet);
      refused = ReadAnswer(fd);
      close(fd);
      if (refused.rfind("HTTP/1.1 503", 0) != 0) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
    EXPECT_NE(refused.find("Connection: close\r\n"), std::string::npos) << refused;
    for (int fd : held) close(fd);
    std::string served;
    for (int tries = 0; tries < 500 && served.rfind("HTTP/1.1 200", 0) != 0; ++tries) {
      int fd = Dial(s.server().port());
      SendAll(fd, kGet);
      served = ReadAnswer(fd);
      close(fd);
      if (served.rfind("HTTP/1.1 200", 0) != 0) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(served.rfind("HTTP/1.1 200", 0), 0u) << served;
  }
}

// A connection waiting for its next request is closed after the idle timeout, whether it
// has been answered before or has sent nothing yet.
TEST(ServerTest, WaitingConnectionsAreClosedAfterTheIdleTimeout) {
  RunningServer s({.addr = "127.0.0.1", .port = 0, .idle_timeout = 200ms}, AnswerPeer);
  int answered = Dial(s.server().port());
  int silent = Dial(s.server().port());
  ASSERT_TRUE(SendAll(answered, kGet));
  ASSERT_EQ(ReadAnswer(answered).rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_TRUE(ClosedByServer(answered));
  EXPECT_TRUE(ClosedByServer(silent));
  close(answered);
  close(silent);
}

// Requests that wait on something slow (an API call, a database) took every worker
// thread and light requests queued behind them.
TEST(ServerTest, SlowRequestsDoNotHoldUpOthers) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  RunningServer s({.addr = "127.0.0.1", .port = 0}, [&](web::Context& ctx) {
    if (ctx.req.path == "/slow") {
      std::unique_lock lock(mu);
      cv.wait_for(lock, 60s, [&] { return release; });
    }
    ctx.resp.body = ctx.req.path;
  });
  // More slow requests than there are cores, each on its own connection.
  const unsigned slow_count = std::thread::hardware_concurrency() + 4;
  std::vector<int> slow;
  for (unsigned i = 0; i < slow_count; ++i) {
    slow.push_back(Dial(s.server().port()));
    ASSERT_TRUE(SendAll(slow.back(), "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  int fast = Dial(s.server().port());
  ASSERT_TRUE(SendAll(fast, kGet));
  std::string answer = ReadAnswer(fast);
  {
    std::lock_guard lock(mu);
    EXPECT_FALSE(release);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << "a light request waited for slow ones";
  for (int fd : slow) {
    EXPECT_EQ(ReadAnswer(fd).rfind("HTTP/1.1 200", 0), 0u);
    close(fd);
  }
  close(fast);
}

// Stop ends every connection, waiting or at work (here one reading a head, one whose
// action waits for a body that never comes), and Run returns once every thread has ended.
TEST(ServerTest, StopClosesEveryConnectionAndJoinsEveryThread) {
  const int before = Threads();
  web::Server server({.addr = "127.0.0.1", .port = 0}, [](web::Context& ctx) {
    if (ctx.req.path == "/body") ctx.ReadBody(1 << 20);
    ctx.resp.body = "x";
  });
  server.Listen();
  auto run = std::async(std::launch::async, [&] { server.Run(); });
  std::vector<int> fds;
  for (int i = 0; i < 20; ++i) {
    fds.push_back(Dial(server.port()));
    ASSERT_TRUE(SendAll(fds.back(), kGet));
    ASSERT_EQ(ReadAnswer(fds.back()).rfind("HTTP/1.1 200", 0), 0u);
  }
  fds.push_back(Dial(server.port()));
  ASSERT_TRUE(SendAll(fds.back(), "GET /x HTTP/1.1\r\n"));
  fds.push_back(Dial(server.port()));
  ASSERT_TRUE(SendAll(fds.back(), "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n"));
  std::this_thread::sleep_for(100ms);  // let both reach their workers
  server.Stop();
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready) << "Run did not return";
  for (int fd : fds) {
    EXPECT_TRUE(ClosedByServer(fd));
    close(fd);
  }
  // std::async's own thread may linger a moment after Run returned.
  for (int tries = 0; tries < 100 && Threads() > before; ++tries) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Threads(), before);
}

}  // namespace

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
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "web/connection.h"

namespace {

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

}  // namespace

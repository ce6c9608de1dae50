// The application frame end to end: the real server process, real MariaDB and Redis.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "support/server_fixture.h"
#include "support/services.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HttpClient;
using testing_support::ServerOptions;
using testing_support::ServerProcess;

TEST(FrameTest, UnauthenticatedRequestGets401EnvelopeIndentedInDevMode) {
  ServerProcess server;
  auto r = server.Client().Get("/v1/node");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body, "{\n  \"code\": 401,\n  \"data\": null,\n  \"message\": \"您还没有登录!\"\n}");
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
}

TEST(FrameTest, ProdModeAnswersCompactAndWritesAnAccessLog) {
  ServerProcess server(ServerOptions{.conf = {{"RunMode", "prod"}, {"LogLevel", "1"}}});
  auto r = server.Client().Get("/v1/node/");
  EXPECT_EQ(r.body, R"({"code":401,"data":null,"message":"您还没有登录!"})");
  // Access lines are written out together, within milliseconds of the answer.
  std::string log;
  for (int i = 0; i < 1000 && (log = server.ReadLog()).find("| GET /v1/node/") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(log.find("| GET /v1/node/"), std::string::npos) << log;
}

TEST(FrameTest, PreflightIsAnsweredBeforeRoutingAndPlainOptionsIsNotFound) {
  ServerProcess server;
  HttpClient c = server.Client();
  auto r = c.Do("OPTIONS", "/v1/anything/at/all", "",
                {{"Access-Control-Request-Method", "PUT"},
                 {"Access-Control-Request-Headers", "content-type, x-no"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r.Header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(r.Header("Access-Control-Allow-Methods"), "GET,POST,PUT,DELETE,OPTIONS");
  EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), "content-type");
  EXPECT_EQ(r.Header("Access-Control-Expose-Headers"),
            "Content-Length,Access-Control-Allow-Origin,Access-Control-Allow-Headers,Content-Type");

  // Without the preflight headers it is routed like any request: no route, no session.
  r = c.Do("OPTIONS", "/v1/node");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.Json().Find("code")->as_int(), 401);
}

TEST(FrameTest, NotFoundAndMethodNotAllowedWithAndWithoutSession) {
  ServerProcess server;
  HttpClient anon = server.Client();
  auto r = anon.Get("/v1/nothing-here");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.Json().Find("code")->as_int(), 401);
  r = anon.Put("/v1/service/default/x", "{}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Json().Find("code")->as_int(), 401);

  HttpClient admin = server.AdminClient();
  r = admin.Get("/v1/nothing-here");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Json(), json::Parse(R"({"code":404,"data":null,"message":"404 Page Not Found"})"));
  r = admin.Get("/v1/user/abc");
  EXPECT_EQ(r.Json().Find("code")->as_int(), 404);
  for (const char* path : {"/v1/service/default/x", "/v1/job/default/x"}) {
    r = admin.Put(path, "{}");
    EXPECT_EQ(r.status, 405) << path;
    EXPECT_EQ(r.body, "Method Not Allowed") << path;
  }
  EXPECT_NE(server.ReadLog().find("404 Page Not Found, url: /v1/nothing-here"), std::string::npos);
}

TEST(FrameTest, DevDumpNeverShowsCookieOrAuthorization) {
  ServerProcess server;
  HttpClient admin = server.AdminClient();
  admin.Do("GET", "/v1/user", "",
           {{"Authorization", "Bearer very-secret-token"}, {"X-Probe", "visible"}});
  std::string log = server.ReadLog();
  EXPECT_NE(log.find("Debug. Request Method:"), std::string::npos);
  EXPECT_NE(log.find("X-Probe: visible"), std::string::npos);
  EXPECT_EQ(log.find("very-secret-token"), std::string::npos);
  EXPECT_EQ(log.find(admin.cookies().begin()->second), std::string::npos) << "session id leaked";
  EXPECT_EQ(log.find(ServerProcess::kAdminPassword), std::string::npos) << "password leaked";
}

TEST(FrameTest, BodiesAbove64MiBAreRefusedWith413) {
  ServerProcess server;
  // Only the declared length matters: the server refuses before reading the body.
  auto r = server.Client().Do("POST", "/v1/user/login", "",
                              {{"Content-Length", std::to_string((64u << 20) + 1)}});
  EXPECT_EQ(r.status, 413);
  EXPECT_NE(server.ReadLog().find("payload too large"), std::string::npos);
  // An ordinary body still goes through.
  auto ok = server.Client().Post("/v1/user/login", std::string(1000, ' '));
  EXPECT_EQ(ok.status, 200);
}

TEST(FrameTest, LoginIssuesAFreshHttpOnlySessionCookie) {
  ServerProcess server;
  HttpClient c = server.Client();
  c.cookies()["binnaclesession"] = "0123456789abcdef0123456789abcdef";  // planted by an attacker
  auto r = c.Post("/v1/user/login", R"({"username":"admin","password":"Admin12345"})");
  ASSERT_EQ(r.Json().Find("code")->as_int(), 200) << r.body;
  std::string set_cookie = r.Header("Set-Cookie");
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set_cookie.find("SameSite=Lax"), std::string::npos);
  EXPECT_NE(set_cookie.find("Path=/"), std::string::npos);
  EXPECT_NE(set_cookie.find("Max-Age=3600"), std::string::npos);
  EXPECT_NE(c.cookies()["binnaclesession"], "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(c.Get("/v1/user").Json().Find("code")->as_int(), 200);
}

TEST(FrameTest, SessionsExpireAfterSessiontimeIdle) {
  ServerProcess server(ServerOptions{.conf = {{"sessiontime", "1"}}});
  HttpClient c = server.AdminClient();
  EXPECT_EQ(c.Get("/v1/user").Json().Find("code")->as_int(), 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  EXPECT_EQ(c.Get("/v1/user").Json().Find("code")->as_int(), 401);
}

TEST(FrameTest, TwoServersSharingRedisHonourEachOthersSessions) {
  std::string redis = testing_support::RequireServiceEnv("REDIS_ADDR");
  ServerOptions opts{
      .conf = {{"SessionProvider", "redis"}, {"SessionProviderConfig", redis + ",10,,0"}}};
  ServerProcess a(opts);
  // The second server uses the first one's database, as replicas behind a balancer do.
  ServerOptions opts_b = opts;
  opts_b.mysql = false;
  opts_b.conf["mysqladdr"] = testing_support::RequireServiceEnv("MYSQL_HOST");
  opts_b.conf["mysqlport"] = testing_support::RequireServiceEnv("MYSQL_PORT");
  opts_b.conf["mysqlusername"] = testing_support::RequireServiceEnv("MYSQL_USER");
  opts_b.conf["mysqlpassword"] = testing_support::ServiceEnv("MYSQL_PASSWORD");
  opts_b.conf["mysqldbname"] = a.database();
  ServerProcess b(opts_b);

  HttpClient on_a = a.AdminClient();
  HttpClient on_b = b.Client();
  on_b.cookies() = on_a.cookies();
  auto r = on_b.Get("/v1/user");
  EXPECT_EQ(r.Json().Find("code")->as_int(), 200) << r.body;
  // Logging out on B ends the session on A too.
  EXPECT_EQ(on_b.Get("/v1/user/logout").Json().Find("code")->as_int(), 200);
  EXPECT_EQ(on_a.Get("/v1/user").Json().Find("code")->as_int(), 401);
}

TEST(FrameTest, RedisDownMeansNobodyIsLoggedInButTheServerKeepsServing) {
  ServerProcess server(ServerOptions{
      .conf = {{"SessionProvider", "redis"}, {"SessionProviderConfig", "127.0.0.1:1,2,,0"}}});
  HttpClient c = server.Client();
  auto r = c.Post("/v1/user/login", R"({"username":"admin","password":"Admin12345"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(c.Get("/v1/user").Json().Find("code")->as_int(), 401);
  EXPECT_NE(server.ReadLog().find("redis"), std::string::npos);
}

TEST(FrameTest, ConfigurationThatCannotBeReadStopsStartUp) {
  ServerOptions opts;
  opts.expect_start = false;
  opts.mysql = false;
  opts.conf["[broken"] = "";  // a malformed section header line
  ServerProcess server(opts);
  EXPECT_EQ(server.WaitExit(), 1);
  EXPECT_NE(server.ReadLog().find("bad section header"), std::string::npos) << server.ReadLog();
}

int Dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  return fd;
}

// Everything the server sends until it closes the connection (or `limit` passes).
std::string ReadUntilClosed(int fd, std::chrono::seconds limit = 30s) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
  ADD_FAILURE() << "the connection was not closed";
  return out;
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::seconds limit = 30s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

int CountEntries(const std::string& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

long Ms(std::chrono::steady_clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Sends `bytes` whole (blocking) on `fd`; false when the peer stopped taking them.
bool SendAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// A client past MaxConnections waited without limit; now it is told at once. The cap
// counts connections at work (here two whose request heads have not all come); connections
// waiting for their next request hold no thread and have a cap of their own,
// MaxIdleConnections (here two that sent nothing yet).
TEST(FrameTest, PastTheConnectionCapsAClientGets503AndAFreedSlotServesAgain) {
  struct Case {
    const char* key;
    std::string held_bytes;
  } cases[] = {
      {"MaxConnections", "GET /v1/node HTTP/1.1\r\nHost: x\r\n"},
      {"MaxIdleConnections", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ServerProcess server(ServerOptions{.conf = {{c.key, "2"}}});
    int a = Dial(server.port()), b = Dial(server.port());
    for (int fd : {a, b}) ASSERT_TRUE(c.held_bytes.empty() || SendAll(fd, c.held_bytes));
    std::string refused;
    ASSERT_TRUE(WaitFor([&] {
      int fd = Dial(server.port());
      std::string req = "GET /v1/node HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
      ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
      refused = ReadUntilClosed(fd);
      ::close(fd);
      return refused.rfind("HTTP/1.1 503", 0) == 0;
    })) << refused;
    EXPECT_NE(refused.find("Connection: close\r\n"), std::string::npos) << refused;
    EXPECT_NE(server.ReadLog().find(std::string(c.key) + " 2 reached"), std::string::npos);
    // Once a slot is free the next client is served.
    ::close(a);
    int status = 0;
    EXPECT_TRUE(WaitFor([&] {
      status = server.Client().Get("/v1/node").status;
      return status == 200;
    })) << status;
    ::close(b);
  }
}

// Each read had its own timeout and a request none, so a client sending a byte
// now and then kept a thread for ever.
TEST(FrameTest, ATricklingClientIsDroppedAtTheRequestDeadlineWhileOthersAreServed) {
  ServerProcess server(ServerOptions{.conf = {{"HTTPRequestTimeout", "2"}}});
  int slow = Dial(server.port());
  auto start = std::chrono::steady_clock::now();
  std::atomic<bool> dropped{false};
  std::string answer_to_slow;
  std::thread trickle([&] {
    std::string head = "GET /v1/node HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    for (size_t i = 0; !dropped; ++i) {
      char c = i < head.size() ? head[i] : 'a';
      if (::send(slow, &c, 1, MSG_NOSIGNAL) != 1) break;
      pollfd p{slow, POLLIN, 0};
      if (::poll(&p, 1, 300) > 0) {  // the server spoke or closed
        answer_to_slow = ReadUntilClosed(slow);
        dropped = true;
      }
    }
  });
  int served = 0;
  while (!dropped && std::chrono::steady_clock::now() - start < 30s) {
    served += server.Client().Get("/v1/node").status == 200;
    std::this_thread::sleep_for(100ms);
  }
  auto took = std::chrono::steady_clock::now() - start;
  trickle.join();
  ::close(slow);
  EXPECT_TRUE(dropped);
  EXPECT_EQ(answer_to_slow, "") << "dropped without an answer";
  EXPECT_GE(served, 3) << "others were served meanwhile";
  EXPECT_NE(server.ReadLog().find("request not received within HTTPRequestTimeout"),
            std::string::npos);
  std::cout << "[ figure ] trickling client (a byte per 300 ms) dropped after " << Ms(took)
            << " ms with HTTPRequestTimeout = 2; " << served << " requests served meanwhile\n";
}

// The live log read without a deadline and never pinged, so a browser that
// vanished without closing TCP kept a thread, a connection slot and an inotify instance.
TEST(FrameTest, ALiveLogWhosePeerStopsAnsweringIsClosedAndReleasesEverything) {
  ServerProcess server(ServerOptions{.conf = {{"WebSocketPingInterval", "1"}}});
  std::ofstream(server.workdir() + "/data/5.log") << "first line\n";
  HttpClient admin = server.AdminClient();
  const std::string proc = "/proc/" + std::to_string(server.pid());
  admin.Get("/v1/user");  // warm the pools a first request fills
  int fds = CountEntries(proc + "/fd"), threads = CountEntries(proc + "/task");
  auto inotify_open = [&] {
    for (const auto& e : std::filesystem::directory_iterator(proc + "/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(e.path(), ec).string() == "anon_inode:inotify") {
        return true;
      }
    }
    return false;
  };

  testing_support::HttpResponse refusal;
  auto ws =
      testing_support::WsClient::Connect("127.0.0.1", server.port(), "/v1/cluster/deploylog/5",
                                         {{"Cookie", admin.CookieHeader()}}, &refusal);
  ASSERT_TRUE(ws) << refusal.status << " " << refusal.body;
  EXPECT_EQ(ws->Read(), "{\"message\":\"first line\"}\n");
  auto silent_from = std::chrono::steady_clock::now();
  EXPECT_GT(CountEntries(proc + "/fd"), fds);
  EXPECT_TRUE(inotify_open());
  // From here on the client reads nothing, so it answers no ping.
  EXPECT_TRUE(WaitFor([&] {
    return CountEntries(proc + "/fd") <= fds && CountEntries(proc + "/task") <= threads;
  })) << "fds "
      << CountEntries(proc + "/fd") << " > " << fds << " or threads "
      << CountEntries(proc + "/task") << " > " << threads;
  auto took = std::chrono::steady_clock::now() - silent_from;
  EXPECT_FALSE(inotify_open());
  EXPECT_EQ(ws->Read(2s), std::nullopt) << "the server closed its end";
  std::cout << "[ figure ] silent live-log client released after " << Ms(took)
            << " ms with WebSocketPingInterval = 1\n";
}

// In "dev" run mode the API documentation is served at /swagger of the server itself,
// with listings, after the cross-origin filter and without a session; a path never
// leaves the directory ("/swagger/../swagger-old/x" read a sibling folder).
TEST(FrameTest, DevModeServesTheSwaggerDirectoryAndNothingBesideIt) {
  for (const char* mode : {"dev", "prod"}) {
    SCOPED_TRACE(mode);
    ServerProcess server(ServerOptions{.conf = {{"RunMode", mode}}});
    std::filesystem::create_directories(server.workdir() + "/swagger");
    std::filesystem::create_directories(server.workdir() + "/swagger-old");
    std::ofstream(server.workdir() + "/swagger/swagger.json") << R"({"swagger":"2.0"})";
    std::ofstream(server.workdir() + "/swagger-old/x") << "sibling";
    HttpClient anon = server.Client();

    auto r = anon.Get("/swagger/swagger.json");
    if (std::string(mode) == "prod") {
      EXPECT_EQ(r.status, 404);
      EXPECT_EQ(r.Json().Find("code")->as_int(), 401);
      continue;
    }
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"swagger":"2.0"})");
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
    r = anon.Get("/swagger/");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<a href=\"swagger.json\">swagger.json</a>"), std::string::npos)
        << r.body;
    for (const char* outside : {"/swagger/../swagger-old/x", "/swagger/%2e%2e/swagger-old/x"}) {
      r = anon.Get(outside);
      EXPECT_EQ(r.status, 404) << outside;
      EXPECT_EQ(r.body.find("sibling"), std::string::npos) << outside;
    }
  }
}

// What the server sends next: waits up to `limit` for a first byte, then takes what
// follows until the server pauses (without waiting for it to close).
std::string ReadFor(int fd, std::chrono::milliseconds limit) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 300) <= 0) {
      if (!out.empty()) break;
      continue;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// The body of an anonymous request was read whole (up to 64 MiB) before the session
// check refused it; now the head alone is read, the refusal is sent at once and the
// connection closed with the body unread.
TEST(FrameTest, ABodyIsReadOnlyAfterTheSessionCheckAndWithinTheRouteLimit) {
  ServerProcess server(ServerOptions{.conf = {{"HTTPRequestTimeout", "60"}}});
  HttpClient admin = server.AdminClient();
  std::string cookie = admin.CookieHeader();
  struct Case {
    const char* name;
    std::string head_extra;  // further header lines
    const char* method;
    const char* path;
    size_t declared;
    const char* answer;  // what the answer starts with / contains
  };
  const Case cases[] = {
      {"anonymous 8 MiB", "", "POST", "/v1/user", 8u << 20, "您还没有登录!"},
      {"login over 64 KiB", "", "POST", "/v1/user/login", 100 * 1024, "HTTP/1.1 413"},
      {"logged-in, no such route", "Cookie: " + cookie + "\r\n", "POST", "/v1/nothing-here",
       8u << 20, "404 Page Not Found"},
      {"logged-in, no such method", "Cookie: " + cookie + "\r\n", "PUT", "/v1/service/default/x",
       8u << 20, "HTTP/1.1 405"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = Dial(server.port());
    std::string head =
        std::string(c.method) + " " + c.path + " HTTP/1.1\r\nHost: x\r\n" + c.head_extra +
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(c.declared) +
        "\r\n\r\n";
    ASSERT_TRUE(SendAll(fd, head));
    // No body byte is sent: the answer and the close come all the same.
    std::string got = ReadUntilClosed(fd, 20s);
    ::close(fd);
    EXPECT_NE(got.find(c.answer), std::string::npos) << got;
    EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
  }
  // A logged-in request with a body of a few MiB is read and handled as before.
  std::string big = R"({"username":")" + std::string(3u << 20, 'a') + R"("})";
  auto r = admin.Post("/v1/user", big);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Json().Find("code")->as_int(), 400) << r.body.substr(0, 200);
}

// curl waits a second for "100 Continue" before sending a body over 1 MiB; the server
// never sent it.
TEST(FrameTest, AnAcceptedRequestThatExpectsContinueGetsItAndARefusedOneDoesNot) {
  ServerProcess server;
  HttpClient admin = server.AdminClient();
  for (bool logged_in : {true, false}) {
    SCOPED_TRACE(logged_in ? "logged in" : "anonymous");
    int fd = Dial(server.port());
    std::string body = R"({"username":"x"})";
    std::string head = "POST /v1/user HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n" +
                       (logged_in ? "Cookie: " + admin.CookieHeader() + "\r\n" : std::string()) +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    ASSERT_TRUE(SendAll(fd, head));
    std::string first = ReadFor(fd, 5s);
    if (logged_in) {
      EXPECT_EQ(first, "HTTP/1.1 100 Continue\r\n\r\n");
      ASSERT_TRUE(SendAll(fd, body));
      std::string answer = ReadFor(fd, 10s);
      EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    } else {
      EXPECT_EQ(first.rfind("HTTP/1.1 200", 0), 0u) << first;
      EXPECT_NE(first.find("您还没有登录!"), std::string::npos) << first;
    }
    ::close(fd);
  }
}

// Heads between 8 KiB and 64 KiB were never answered (the request deadline closed them);
// the limit is 64 KiB and a longer head is answered 431 at once.
TEST(FrameTest, LongRequestHeadsAreAnsweredAndOnesOverTheLimitGet431) {
  ServerProcess server(ServerOptions{.conf = {{"HTTPRequestTimeout", "60"}}});
  for (size_t len : {9000u, 20000u, 60000u, 70000u, 200000u}) {
    SCOPED_TRACE(len);
    int fd = Dial(server.port());
    std::string target = "/v1/node?x=" + std::string(len, 'a');
    SendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string got = ReadUntilClosed(fd, 20s);
    ::close(fd);
    if (len < 64 * 1024) {
      EXPECT_NE(got.find("您还没有登录!"), std::string::npos) << got.substr(0, 100);
    } else {
      EXPECT_EQ(got.rfind("HTTP/1.1 431", 0), 0u) << got.substr(0, 100);
    }
  }
}

// Any page of the same site could make a browser post to the console with its cookie;
// a change whose Origin is neither the console's own nor an allowed one is refused.
TEST(FrameTest, ChangesFromAForeignOriginAreRefusedWith403) {
  ServerProcess server(ServerOptions{.conf = {{"ws_allowed_origins", "http://ui.example:3000"}}});
  HttpClient admin = server.AdminClient();
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    const char* method;
    const char* origin;  // "" = no Origin header
    bool refused;
  };
  const Case cases[] = {
      {"POST", "http://evil.example", true},
      {"PUT", "http://127.0.0.1:1", true},
      {"DELETE", "null", true},
      {"PATCH", "http://evil.example", true},
      {"POST", "", false},
      {"POST", "http://ui.example:3000", false},
      {"GET", "http://evil.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.origin);
    std::vector<std::pair<std::string, std::string>> headers = {{"Host", host}};
    if (*c.origin) headers.emplace_back("Origin", c.origin);
    auto r = admin.Do(c.method, "/v1/user", R"({"username":"x"})", headers);
    EXPECT_EQ(r.status, 200);
    if (c.refused) {
      EXPECT_EQ(r.Json(), json::Parse(R"({"code":403,"data":null,"message":"请求来源不被允许"})"));
    } else {
      EXPECT_NE(r.Json().Find("code")->as_int(), 403) << r.body;
    }
  }
  // The console's own page posts with its own origin.
  auto own = admin.Do("POST", "/v1/user", "{}", {{"Host", host}, {"Origin", "http://" + host}});
  EXPECT_NE(own.Json().Find("code")->as_int(), 403) << own.body;
  auto login =
      server.Client().Do("POST", "/v1/user/login", "{}", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(login.Json().Find("code")->as_int(), 403);
}

TEST(FrameTest, AnswersAreNeverSniffedAndPagesNotFramedByOtherSites) {
  ServerProcess server(
      ServerOptions{.conf = {{"ViewsPath", std::string(BINNACLE_SOURCE_ROOT) + "/views"}}});
  HttpClient admin = server.AdminClient();
  auto json_answer = server.Client().Get("/v1/node");
  EXPECT_EQ(json_answer.Header("X-Content-Type-Options"), "nosniff");
  auto page = admin.Get("/v1/cluster/pod/terminal?namespace=a&pod=b&container=c&shell=sh");
  EXPECT_EQ(page.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page.Header("Content-Security-Policy"), "frame-ancestors 'self'") << page.body;
}

// A client reading a large answer a byte a minute held its thread for ever.
TEST(FrameTest, AnAnswerNotTakenWithinTheWriteTimeoutEndsTheConnection) {
  // The static directory is looked up at start, so it is made first.
  std::string workdir = testing::TempDir() + "write-timeout-" + std::to_string(::getpid());
  std::filesystem::create_directories(workdir + "/static");
  std::filesystem::create_directories(workdir + "/data");
  {
    std::ofstream big(workdir + "/static/big.bin", std::ios::binary);
    std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 64; ++i) big << chunk;
  }
  ServerProcess server(ServerOptions{.conf = {{"HTTPWriteTimeout", "2"}}, .workdir = workdir});
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(server.port()));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_TRUE(SendAll(fd, "GET /static/big.bin HTTP/1.1\r\nHost: x\r\n\r\n"));
  char first[16] = {};
  ASSERT_EQ(::recv(fd, first, 12, MSG_WAITALL), 12);
  ASSERT_EQ(std::string(first), "HTTP/1.1 200");
  // Nothing is read: the server must give the answer up by itself.
  EXPECT_TRUE(WaitFor([&] {
    return server.ReadLog().find("answer not taken within HTTPWriteTimeout") != std::string::npos;
  })) << server.ReadLog();
  ::close(fd);
  std::filesystem::remove_all(workdir);
}

TEST(FrameTest, ADescriptorLimitTooLowForMaxConnectionsIsReported) {
  ServerProcess server(ServerOptions{.conf = {{"MaxConnections", "100000000"}}});
  EXPECT_NE(server.ReadLog().find("the descriptor limit"), std::string::npos) << server.ReadLog();
}

}  // namespace

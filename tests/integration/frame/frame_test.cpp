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
  EXPECT_NE(server.ReadLog().find("| GET /v1/node/"), std::string::npos) << server.ReadLog();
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

// A client past MaxConnections waited without limit; now it is told at once.
TEST(FrameTest, PastTheConnectionCapAClientGets503AndAFreedSlotServesAgain) {
  ServerProcess server(ServerOptions{.conf = {{"MaxConnections", "2"}}});
  // Two idle keep-alive connections take both slots.
  int a = Dial(server.port()), b = Dial(server.port());
  std::string refused;
  ASSERT_TRUE(WaitFor([&] {
    int c = Dial(server.port());
    std::string req = "GET /v1/node HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ::send(c, req.data(), req.size(), MSG_NOSIGNAL);
    refused = ReadUntilClosed(c);
    ::close(c);
    return refused.rfind("HTTP/1.1 503", 0) == 0;
  })) << refused;
  EXPECT_NE(refused.find("Connection: close\r\n"), std::string::npos) << refused;
  EXPECT_NE(server.ReadLog().find("MaxConnections 2 reached"), std::string::npos);
  // Once a slot is free the next client is served.
  ::close(a);
  int status = 0;
  EXPECT_TRUE(WaitFor([&] {
    status = server.Client().Get("/v1/node").status;
    return status == 200;
  })) << status;
  ::close(b);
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

}  // namespace

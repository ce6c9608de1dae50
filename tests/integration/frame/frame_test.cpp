// The application frame end to end: the real server process, real MariaDB and Redis.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/server_fixture.h"
#include "support/services.h"

namespace {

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

TEST(FrameTest, ManyConnectionsBeyondTheCapAreServedInTurn) {
  ServerProcess server(ServerOptions{.conf = {{"MaxConnections", "2"}}});
  // Hold two idle keep-alive connections open; a third request must still be answered
  // once one of them is released.
  auto dial = [&] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(server.port()));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    return fd;
  };
  int a = dial(), b = dial();
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(a);
  });
  auto r = server.Client().Get("/v1/node");
  EXPECT_EQ(r.status, 200);
  release.join();
  ::close(b);
}

}  // namespace

// The console's session check before every action but the login.
#include "controllers/console_controller.h"

#include <gtest/gtest.h>

#include "web/action.h"
#include "web/globals.h"
#include "web/session.h"

namespace {

// Gives the session check an action to guard. Act counts its runs and echoes the username it finds
// in User, so a refused request leaves the counter unchanged and an admitted one shows whose
// session was loaded.
class Probe : public controllers::ConsoleController {
 public:
  // Static because RunAction supplies the Probe that the test's lambda receives, so a test holds
  // no instance to ask. The count outlives a test, hence the reset to 0 before counting.
  static inline int runs = 0;
  void Act() {
    ++runs;
    SuccessData(json::Value::Object{{"who", User.Username}});
  }
};

struct Fixture {
  controllers::Services services;
  web::SessionConfig cfg{"memory", "", "sid", 3600};
  std::unique_ptr<web::SessionStore> store = web::MakeSessionStore(cfg);
  web::Request req;
  web::Response resp;

  // Starts from a blank request and response, so nothing carries over between calls. The session
  // is built on the fixture's store, which is how an id saved by LoggedIn is found here. Besides
  // the parsed body, the raw text stays in resp.body until the next call.
  json::Value Run(const std::string& path, const std::string& sid) {
    req = {};
    resp = {};
    req.method = "GET";
    req.path = path;
    req.target = path;
    web::Session session(*store, cfg, sid);
    web::Context ctx(req, resp);
    ctx.session = &session;
    web::RunAction(ctx,
                   web::Action<Probe>(&Probe::Act, true, [this](Probe& p) { p.Attach(services); }));
    return json::Parse(resp.body);
  }
  // Stores the user as JSON text under the key "User", then returns the new id. Passing that id to
  // Run on the same fixture makes the request a logged-in one.
  std::string LoggedIn(const std::string& name) {
    std::string id = web::NewSessionId();
    store->Save(id,
                {{"User", json::Value(json::Value::Object{{"id", 5}, {"username", name}}).Dump()}});
    return id;
  }
};

TEST(ConsoleControllerTest, SessionCheck) {
  Fixture f;
  web::MutableGlobals().run_mode = "prod";
  Probe::runs = 0;

  auto v = f.Run("/v1/node", "");
  EXPECT_EQ(f.resp.body, R"({"code":401,"data":null,"message":"您还没有登录!"})");
  EXPECT_EQ(Probe::runs, 0);

  v = f.Run("/v1/node", f.LoggedIn("alice"));
  EXPECT_EQ(f.resp.body, R"({"code":200,"data":{"who":"alice"},"message":"ok"})");
  EXPECT_EQ(Probe::runs, 1);

  // The login path is exempt by path only.
  v = f.Run("/v1/user/login", "");
  EXPECT_EQ(v.Find("code")->as_int(), 200);
  EXPECT_EQ(Probe::runs, 2);
  // The whole text, question mark included, is put in req.path. It ends with the login path yet
  // must be refused, so matching a suffix or substring would break this.
  v = f.Run("/v1/node?x=/v1/user/login", "");
  EXPECT_EQ(v.Find("code")->as_int(), 401);

  // An id we never issued is nobody's session.
  v = f.Run("/v1/node", "../../etc/passwd");
  EXPECT_EQ(v.Find("code")->as_int(), 401);
}

// The exemption compared the raw path while the router decodes each segment, so
// "/v1/user/%6Cogin" reached the login action and was refused 401.
TEST(ConsoleControllerTest, TheLoginExemptionSeesThePathAsTheRouterDoes) {
  Fixture f;
  web::MutableGlobals().run_mode = "prod";
  // %6C is "l" and %75 is "u", so those paths decode to the login path, and extra slashes at
  // either end don't matter. An encoded slash stays inside its segment: "user%2Flogin" is one
  // segment, not two, and gets 401. Case matters too.
  struct Case {
    const char* path;
    int code;
  } cases[] = {
      {"/v1/user/login", 200},    {"/v1/user/%6Cogin", 200}, {"/v1/%75ser/login/", 200},
      {"//v1/user/login", 200},   {"/v1/user/Login", 401},   {"/v1/user%2Flogin", 401},
      {"/v1/user/login%2F", 401}, {"/v1/user/login/x", 401}, {"/v1/user/logi", 401},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.Run(c.path, "").Find("code")->as_int(), c.code) << c.path;
  }
}

TEST(ConsoleControllerTest, StartupClusterErrorStopsEveryActionButLogin) {
  Fixture f;
  web::MutableGlobals().run_mode = "prod";
  f.services.k8s_cluster_error = "KubeConfig内容错误";
  Probe::runs = 0;
  // Bob has a valid session, so the 400 can come from the cluster error alone. The body carries a
  // fixed message, not the text stored in k8s_cluster_error.
  f.Run("/v1/node", f.LoggedIn("bob"));
  EXPECT_EQ(f.resp.body,
            R"({"code":400,"data":null,"message":"访问K8s集群时出现问题，请检查配置是否正确"})");
  EXPECT_EQ(Probe::runs, 0);
  f.Run("/v1/user/login", "");
  EXPECT_EQ(Probe::runs, 1);
}

}  // namespace

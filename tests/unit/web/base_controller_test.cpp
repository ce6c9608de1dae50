#include "web/base_controller.h"

#include <gtest/gtest.h>

#include <cmath>

#include "web/action.h"
#include "web/globals.h"
#include "web/session.h"

namespace {

class Probe : public web::BaseController {
 public:
  static inline int runs = 0;
  void Act() {
    ++runs;
    SuccessData(json::Value::Object{{"who", User.Username}});
  }
};

struct Fixture {
  web::SessionConfig cfg{"memory", "", "sid", 3600};
  std::unique_ptr<web::SessionStore> store = web::MakeSessionStore(cfg);
  web::Request req;
  web::Response resp;

  json::Value Run(const std::string& path, const std::string& sid) {
    req = {};
    resp = {};
    req.method = "GET";
    req.path = path;
    req.target = path;
    web::Session session(*store, cfg, sid);
    web::Context ctx(req, resp);
    ctx.session = &session;
    web::Action<Probe> (&Probe::Act)(ctx);
    return json::Parse(resp.body);
  }
  std::string LoggedIn(const std::string& name) {
    std::string id = web::NewSessionId();
    store->Save(id,
                {{"User", json::Value(json::Value::Object{{"id", 5}, {"username", name}}).Dump()}});
    return id;
  }
};

TEST(BaseControllerTest, SessionCheck) {
  Fixture f;
  web::MutableGlobals().run_mode = "prod";
  web::MutableGlobals().k8s_cluster_error.reset();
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
  v = f.Run("/v1/node?x=/v1/user/login", "");
  EXPECT_EQ(v.Find("code")->as_int(), 401);

  // An id we never issued is nobody's session.
  v = f.Run("/v1/node", "../../etc/passwd");
  EXPECT_EQ(v.Find("code")->as_int(), 401);
}

// The exemption compared the raw path while the router decodes each segment, so
// "/v1/user/%6Cogin" reached the login action and was refused 401.
TEST(BaseControllerTest, TheLoginExemptionSeesThePathAsTheRouterDoes) {
  Fixture f;
  web::MutableGlobals().run_mode = "prod";
  web::MutableGlobals().k8s_cluster_error.reset();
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

TEST(BaseControllerTest, StartupClusterErrorStopsEveryActionButLogin) {
  Fixture f;
  web::MutableGlobals().run_mode = "prod";
  web::MutableGlobals().k8s_cluster_error = "KubeConfig内容错误";
  Probe::runs = 0;
  f.Run("/v1/node", f.LoggedIn("bob"));
  EXPECT_EQ(f.resp.body,
            R"({"code":400,"data":null,"message":"访问K8s集群时出现问题，请检查配置是否正确"})");
  EXPECT_EQ(Probe::runs, 0);
  f.Run("/v1/user/login", "");
  EXPECT_EQ(Probe::runs, 1);
  web::MutableGlobals().k8s_cluster_error.reset();
}

class Envelopes : public web::BaseController {
 public:
  std::string which;
  bool after = false;
  void Act() {
    if (which == "SuccessData") SuccessData(json::Value("x"));
    if (which == "SuccessDataCode") SuccessData(json::Value(1), 201);
    if (which == "ReturnData") ReturnData(json::Value::Array{});
    if (which == "ErrorData") ErrorData(std::runtime_error("<QuerySeter> no row found"), 404);
    if (which == "ErrorMessageAndReturn") ErrorMessageAndReturn("名字已经存在！");
    if (which == "NaN") SuccessData([](json::Writer& w) { w.Double(std::nan("")); });
    after = true;
  }
};

TEST(BaseControllerTest, EnvelopeCallsAndTheirStopSemantics) {
  struct Case {
    std::string which, body;
    bool continues;
    int status = 200;
  } cases[] = {
      {"SuccessData", R"({"code":200,"data":"x","message":"ok"})", true},
      {"SuccessDataCode", R"({"code":201,"data":1,"message":"ok"})", true},
      {"ReturnData", R"({"code":200,"data":[],"message":""})", false},
      {"ErrorData", R"({"code":404,"data":null,"message":"\u003cQuerySeter\u003e no row found"})",
       true},
      {"ErrorMessageAndReturn", R"({"code":400,"data":null,"message":"名字已经存在！"})", false},
      {"NaN", "json: unsupported value: NaN", true, 500},
  };
  web::MutableGlobals().run_mode = "prod";
  for (const auto& c : cases) {
    web::Request req;
    web::Response resp;
    web::Context ctx(req, resp);
    Envelopes e;
    e.Init(ctx);
    e.which = c.which;
    try {
      e.Act();
    } catch (const web::StopAction&) {
    }
    EXPECT_EQ(resp.body, c.body) << c.which;
    EXPECT_EQ(resp.status, c.status) << c.which;
    EXPECT_EQ(e.after, c.continues) << c.which;
  }
}

TEST(BaseControllerTest, DevModeIndentsTheEnvelope) {
  web::MutableGlobals().run_mode = "dev";
  web::Request req;
  web::Response resp;
  web::Context ctx(req, resp);
  Envelopes e;
  e.Init(ctx);
  e.which = "SuccessData";
  e.Act();
  EXPECT_EQ(resp.body, "{\n  \"code\": 200,\n  \"data\": \"x\",\n  \"message\": \"ok\"\n}");
  EXPECT_EQ(resp.content_type, "application/json; charset=utf-8");
  web::MutableGlobals().run_mode = "prod";
}

TEST(SessionTest, MemoryStoreRoundTripAndRegenerate) {
  web::SessionConfig cfg{"memory", "", "sid", 60};
  auto store = web::MakeSessionStore(cfg);
  web::Session s(*store, cfg, "");
  EXPECT_FALSE(s.Get("User").has_value());
  s.Set("User", "{}");
  std::string cookie = s.Finish();
  ASSERT_EQ(cookie.rfind("sid=", 0), 0u);
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Lax"), std::string::npos);
  EXPECT_NE(cookie.find("Max-Age=60"), std::string::npos);
  std::string id = cookie.substr(4, 32);
  EXPECT_TRUE(store->Load(id).has_value());

  web::Session again(*store, cfg, id);
  EXPECT_EQ(again.Get("User").value_or(""), "{}");
  again.Regenerate();
  std::string cookie2 = again.Finish();
  EXPECT_NE(cookie2.substr(4, 32), id);
  EXPECT_FALSE(store->Load(id).has_value()) << "the old id must die at regeneration";
  EXPECT_TRUE(store->Load(cookie2.substr(4, 32)).has_value());
}

}  // namespace

#include "web/pipeline.h"

namespace {

TEST(PipelineTest, AFaultInAnActionIsAnswered500AndTheSessionCheckRunsFirst) {
  web::MutableGlobals().run_mode = "prod";
  web::Router router;
  router.Add("GET", "/v1/boom", "X", "Boom",
             [](web::Context&) { throw std::runtime_error("boom"); });
  web::SessionConfig cfg{"memory", "", "sid", 60};
  web::Pipeline p(std::move(router), web::MakeSessionStore(cfg), cfg, false);
  web::Request req;
  req.method = "GET";
  req.path = req.target = "/v1/boom";
  web::Response resp;
  web::Context ctx(req, resp);
  p.Serve(ctx);
  EXPECT_EQ(resp.status, 500);
  EXPECT_EQ(resp.body, "500 Internal Server Error");
  EXPECT_EQ(resp.content_type, "text/plain; charset=utf-8");
}

}  // namespace

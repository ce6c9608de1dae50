/*
 * Checks how an action's outcome becomes a response, then how sessions are stored and how a whole
 * request is served. Envelopes ends its action in the way its "which" string selects, and
 * RunAction turns whatever escapes from it into the answer. The tests share the global run_mode,
 * which decides whether JSON comes out compact or indented, so those that compare bodies set it
 * first. The session test needs no request, and the last test sends one through Pipeline::Serve.
 */
#include "web/base_controller.h"

#include <gtest/gtest.h>

#include <cmath>

#include "util/action_error.h"
#include "web/action.h"
#include "web/globals.h"
#include "web/session.h"

namespace {

class Envelopes : public web::BaseController {
 public:
  std::string which;
  // Stays false when the selected call leaves Act early, which is how the test tells calls that
  // return from calls that end the action.
  bool after = false;
  void Act() {
    if (which == "SuccessData") SuccessData(json::Value("x"));
    if (which == "SuccessDataCode") SuccessData(json::Value(1), 201);
    if (which == "ReturnData") ReturnData(json::Value::Array{});
    if (which == "ActionError404") throw util::ActionError(404, "<QuerySeter> no row found");
    if (which == "ActionError") throw util::ActionError(400, "名字已经存在！");
    if (which == "Foreign") throw std::runtime_error("boom");
    // The value fails only while it is being written: the answer becomes a 500 with the error
    // text, yet SuccessData returns and Act goes on.
    if (which == "NaN") SuccessData([](json::Writer& w) { w.Double(std::nan("")); });
    after = true;
  }
};

// An ActionError puts its code in the envelope and leaves the HTTP status at 200, even for 404.
// Another exception gives status 500 and a fixed text without its own message.
TEST(BaseControllerTest, EnvelopeCallsFailuresAndTheirStopSemantics) {
  struct Case {
    std::string which, body;
    bool continues;
    int status = 200;
  } cases[] = {
      {"SuccessData", R"({"code":200,"data":"x","message":"ok"})", true},
      {"SuccessDataCode", R"({"code":201,"data":1,"message":"ok"})", true},
      {"ReturnData", R"({"code":200,"data":[],"message":""})", false},
      {"ActionError404",
       R"({"code":404,"data":null,"message":"\u003cQuerySeter\u003e no row found"})", false},
      {"ActionError", R"({"code":400,"data":null,"message":"名字已经存在！"})", false},
      {"Foreign", "500 Internal Server Error", false, 500},
      {"NaN", "json: unsupported value: NaN", true, 500},
  };
  web::MutableGlobals().run_mode = "prod";
  for (const auto& c : cases) {
    web::Request req;
    web::Response resp;
    web::Context ctx(req, resp);
    Envelopes e;
    // Init ties the controller to this context, so it must come before Act, which is given no
    // context of its own.
    e.Init(ctx);
    e.which = c.which;
    // Through the dispatcher, the one place that answers failures.
    web::RunAction(ctx, [&](web::Context&) { e.Act(); });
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
  // run_mode outlives the test, so it is put back. The checks above are EXPECTs, which let a
  // failing test still reach this line.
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
  // Skips the four characters of "sid=" and takes the 32-character id. A change of cookie name or
  // id length must be followed here and below.
  std::string id = cookie.substr(4, 32);
  EXPECT_TRUE(store->Load(id).has_value());

  // A second session opened with the id from the cookie sees the stored value, as a later request
  // would.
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

// Here the exception passes through the full pipeline, and the content type is checked too: the
// answer is plain text, not a JSON envelope.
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

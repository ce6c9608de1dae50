/*
 * Takes a request from the cross-origin filter to the access log. Serve answers preflights,
 * refuses changes from foreign pages, tries the static directories and leaves the rest to Route,
 * which wraps the action in a session. Actions run through RunAction, which turns what they throw
 * into an answer. The session must be finished after the action and before the answer is sent,
 * because its cookie travels in the headers.
 */
#include "web/pipeline.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>

#include "util/action_error.h"
#include "util/log.h"
#include "web/action.h"
#include "web/base_controller.h"
#include "web/cors.h"
#include "web/globals.h"
#include "web/origin.h"

namespace web {

namespace {

constexpr std::string_view kForeignOrigin = "请求来源不被允许";

// A change asked by a page of another site. A browser sends a form or a text/plain
// POST to any site with that site's cookies and no preflight, so the Origin it names is
// what tells the console's own pages from others. Requests without Origin (curl,
// scripts) are not a browser's and pass.
bool IsForeignChange(const Request& req) {
  const std::string& m = req.method;
  bool changes = m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE";
  return changes && !OriginAllowed(req);
}

// Throwing inside RunAction sends the refusal down the same path as an action's own error, so it
// is logged and gets the usual envelope. No session is opened for it.
void RefuseForeignChange(Context& ctx) {
  RunAction(ctx, [](Context& c) {
    throw util::ActionError(403, std::string(kForeignOrigin))
        .Log("refused", c.req.method, c.req.path, "from origin", c.req.Header("Origin"))
        .Level(logs::kWarning);
  });
}

}  // namespace

void AnswerError(Context& ctx, const util::ActionError& e) {
  e.WriteLog();
  BaseController envelope;
  envelope.Init(ctx);
  envelope.WriteEnvelope(e.code(), nullptr, e.what());
  // Set after the envelope, so an explicit status has the last word.
  if (e.status()) ctx.resp.status = *e.status();
}

// StopAction ends an action early and leaves the answer as it stands. For other standard
// exceptions the text goes to the log only, and the client gets a fixed page. Headers set before
// the failure, such as the cross-origin ones, stay on the answer.
void RunAction(Context& ctx, const ActionFn& fn) {
  try {
    fn(ctx);
  } catch (const StopAction&) {
  } catch (const util::ActionError& e) {
    AnswerError(ctx, e);
  } catch (const std::exception& e) {
    LOG_CRITICAL("the request url is ", ctx.req.target, "\nHandler crashed with error", e.what());
    Response& resp = ctx.resp;
    resp.status = 500;
    resp.body.clear();
    if (G().run_mode == "dev") {
      resp.content_type = "text/html; charset=utf-8";
      resp.body = "<html><body><h1>500 Internal Server Error</h1></body></html>";
    } else {
      resp.content_type = "text/plain; charset=utf-8";
      resp.body = "500 Internal Server Error";
    }
  }
}

Pipeline::Pipeline(Router router, std::unique_ptr<SessionStore> store, SessionConfig session_cfg,
                   bool access_log)
    : router_(std::move(router)),
      store_(std::move(store)),
      session_cfg_(std::move(session_cfg)),
      access_log_(access_log) {}

void Pipeline::Serve(Context& ctx) {
  auto start = std::chrono::steady_clock::now();
  Request& req = ctx.req;
  Response& resp = ctx.resp;
  // A preflight ends here and leaves no access line.
  if (ApplyCors(req, resp)) return;
  const char* outcome = "static";
  if (IsForeignChange(req)) {
    outcome = "refused";
    RefuseForeignChange(ctx);
  } else {
    // Directories are tried in the order they were added, and the first that serves the request
    // ends the search.
    bool served = std::any_of(static_dirs_.begin(), static_dirs_.end(),
                              [&](const StaticDir& d) { return d.Serve(req, resp); });
    if (!served) outcome = Route(ctx) ? "match" : "nomatch";
  }
  if (access_log_) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    // "%.3fms" of the milliseconds, without printf.
    char took[32];
    // 12345 us gives "12", then ".345"; copying three bytes of "ms" brings the closing NUL along.
    char* end = std::to_chars(took, took + 20, us / 1000).ptr;
    int frac = static_cast<int>(us % 1000);
    *end++ = '.';
    *end++ = static_cast<char>('0' + frac / 100);
    *end++ = static_cast<char>('0' + frac / 10 % 10);
    *end++ = static_cast<char>('0' + frac % 10);
    std::memcpy(end, "ms", 3);
    // After an upgrade resp is never sent, so the line shows 101 instead of its status.
    logs::Access(logs::Join("|", req.remote_addr, "|", ctx.upgraded ? 101 : resp.status, "|", took,
                            "|", outcome, "|", req.method, req.path));
  }
}

bool Pipeline::Route(Context& ctx) {
  Request& req = ctx.req;
  Response& resp = ctx.resp;
  std::unique_ptr<Session> session;
  if (store_) {
    session =
        std::make_unique<Session>(*store_, session_cfg_, req.Cookie(session_cfg_.cookie_name));
    // Borrowed from the local `session`, so it is cleared again before this method returns.
    ctx.session = session.get();
  }
  auto match = router_.Match(req.method, req.path);
  if (match) {
    ctx.params = std::move(match->params);
    RunAction(ctx, match->route->fn);
  } else if (router_.not_found()) {
    RunAction(ctx, router_.not_found());
  } else {
    resp.status = 404;
  }
  // An upgraded connection has no HTTP answer left to carry a cookie.
  if (session && !ctx.upgraded) {
    try {
      std::string cookie = session->Finish();
      // Appended, since SetHeader would replace a Set-Cookie the action had added.
      if (!cookie.empty()) resp.headers.emplace_back("Set-Cookie", cookie);
    } catch (const std::exception& e) {
      // A failed save is only logged; the action's answer still goes out.
      LOG_ERROR("session save:", e.what());
    }
  }
  ctx.session = nullptr;
  return match.has_value();
}

}  // namespace web

#include "util/log.h"
#include "web/action.h"

namespace web {

// ErrorController: the not-found and server-error pages.
class ErrorController : public BaseController {
 public:
  void Error404() {
    ctx().resp.status = 200;
    LOG_ERROR("404 Page Not Found, url: " + req().target);
    ErrorMessageAndReturn("404 Page Not Found", 404);
  }
  void Error500() {
    ctx().resp.status = 200;
    LOG_ERROR("500 Server Error, url: " + req().target);
    ErrorMessageAndReturn("500 Server Error", 500);
  }
};

namespace {
class DefaultController : public BaseController {
 public:
  void NotAllowed() { AnswerPlain(405, "Method Not Allowed"); }
  void NotBuilt() { WriteEnvelope(501, nullptr, "not implemented"); }
};
}  // namespace

ActionFn MethodNotAllowed() {
  return Action<DefaultController>(&DefaultController::NotAllowed, /*read_body=*/false);
}
ActionFn NotImplemented() {
  return Action<DefaultController>(&DefaultController::NotBuilt, /*read_body=*/false);
}

void ServeNotFound(Context& ctx) {
  ErrorController c;
  c.Init(ctx);
  if (!c.Prepare()) {
    // Without a session the 401 envelope is the answer; the status line says 404.
    ctx.resp.status = 404;
    return;
  }
  try {
    c.Error404();
  } catch (const StopAction&) {
  }
}

}  // namespace web

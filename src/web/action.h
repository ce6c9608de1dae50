// Binding controller actions into the route table: a fresh controller per request, the
// session check, then the action; StopAction ends it quietly.
#pragma once

#include <string>

#include "web/base_controller.h"
#include "web/router.h"

namespace web {

template <typename C>
ActionFn Action(void (C::*method)()) {
  return [method](Context& ctx) {
    C c;
    c.Init(ctx);
    if (!c.Prepare()) return;
    try {
      (c.*method)();
    } catch (const StopAction&) {
    }
  };
}

// A route whose controller has no such action: after the session check the framework
// answers 405 "Method Not Allowed".
ActionFn MethodNotAllowed();

// A route whose action is not built yet: after the session check, code 501.
ActionFn NotImplemented();

// The not-found page (ErrorController.Error404), session check first.
void ServeNotFound(Context& ctx);

}  // namespace web

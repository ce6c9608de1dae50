// Binding controller actions into the route table: a fresh controller per request, the
// session check, then the action; StopAction ends it quietly.
//
// Every controller shows its routes at its top as a table of ControllerRoute rows
// (`static constexpr auto Routes()`), and app/router.cpp registers the tables with
// Register() in the order of the route table.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "web/base_controller.h"
#include "web/router.h"

namespace web {

// `read_body` false: the action answers without the request body, which is then left
// unread (the connection closes after the answer).
template <typename C>
ActionFn Action(void (C::*method)(), bool read_body = true) {
  return [method, read_body](Context& ctx) {
    C c;
    c.Init(ctx);
    // Only an action that will run is worth its request body.
    if (!c.Prepare() || (read_body && !c.ReadBody())) return;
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

// One route of a controller: method, path pattern, action name and the action itself.
template <typename C>
struct ControllerRoute {
  const char* method;
  const char* pattern;
  const char* action;
  void (C::*fn)() = nullptr;  // nullptr: not built yet, code 501 after the session check
  bool not_allowed = false;   // the controller has no such action: 405 "Method Not Allowed"
};

template <typename C, size_t N>
void Register(Router& router, const char* controller,
              const std::array<ControllerRoute<C>, N>& routes) {
  for (const auto& r : routes) {
    ActionFn fn = r.not_allowed ? MethodNotAllowed() : r.fn ? Action<C>(r.fn) : NotImplemented();
    router.Add(r.method, r.pattern, controller, r.action, std::move(fn));
  }
}

// The not-found page (ErrorController.Error404), session check first.
void ServeNotFound(Context& ctx);

}  // namespace web

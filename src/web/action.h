// Binding controller actions into the route table: a fresh controller per request, handed
// what it needs by the route's setup, its Admit (the session check of the console's
// controllers), then its action.
//
// RunAction is the one place where an action's failure becomes an answer: a
// util::ActionError is logged (its own line) and answered as an envelope with its code and
// text (AnswerError); any other exception is logged and answered HTTP 500; StopAction ends
// an action quietly. A controller's Admit refuses a request without a throw (a request
// without a session is the most common answer of all, and a throw costs more than the
// rest of it), answering its refusal with AnswerError as RunAction would.
//
// Every controller shows its routes at its top as a table of ControllerRoute rows
// (`static constexpr auto Routes()`), and app/router.cpp registers the tables with
// Register() in the order of the route table.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "util/action_error.h"
#include "web/base_controller.h"
#include "web/router.h"

namespace web {

// Runs a route's action, answering whatever it throws (see above).
void RunAction(Context& ctx, const ActionFn& fn);
// Logs `e` and answers it, as RunAction answers a thrown util::ActionError.
void AnswerError(Context& ctx, const util::ActionError& e);

// Readies a fresh controller before its Prepare (hands it the services it uses); may be
// empty.
template <typename C>
using Setup = std::function<void(C&)>;

// `read_body` false: the action answers without the request body, which is then left
// unread (the connection closes after the answer).
template <typename C>
ActionFn Action(void (C::*method)(), bool read_body = true, Setup<C> setup = {}) {
  return [method, read_body, setup = std::move(setup)](Context& ctx) {
    C c;
    c.Init(ctx);
    if (setup) setup(c);
    if (!c.Admit()) return;
    // Only an action that will run is worth its request body.
    if (read_body && !c.ReadBody()) return;
    (c.*method)();
  };
}

// The answers of routes without a built action, after C's Admit: 405 "Method Not
// Allowed" (the controller has no such action) and code 501 (not built yet).
template <typename C>
ActionFn MethodNotAllowed(Setup<C> setup = {}) {
  return [setup = std::move(setup)](Context& ctx) {
    C c;
    c.Init(ctx);
    if (setup) setup(c);
    if (!c.Admit()) return;
    c.AnswerPlain(405, "Method Not Allowed");
  };
}
template <typename C>
ActionFn NotImplemented(Setup<C> setup = {}) {
  return [setup = std::move(setup)](Context& ctx) {
    C c;
    c.Init(ctx);
    if (setup) setup(c);
    if (!c.Admit()) return;
    c.WriteEnvelope(501, nullptr, "not implemented");
  };
}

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
              const std::array<ControllerRoute<C>, N>& routes, const Setup<C>& setup = {}) {
  for (const auto& r : routes) {
    ActionFn fn = r.not_allowed ? MethodNotAllowed<C>(setup)
                  : r.fn        ? Action<C>(r.fn, true, setup)
                                : NotImplemented<C>(setup);
    router.Add(r.method, r.pattern, controller, r.action, std::move(fn));
  }
}

}  // namespace web

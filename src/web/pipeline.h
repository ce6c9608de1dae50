// The request pipeline: cross-origin filter, routing, session, action (which runs the
// session check), envelope, session save, access log. Thread-safe; built at start-up.
#pragma once

#include <memory>

#include "web/context.h"
#include "web/router.h"
#include "web/session.h"

namespace web {

class Pipeline {
 public:
  Pipeline(Router router, std::unique_ptr<SessionStore> store, SessionConfig session_cfg,
           bool access_log);
  void Serve(Context& ctx);
  const Router& router() const { return router_; }

 private:
  Router router_;
  std::unique_ptr<SessionStore> store_;
  SessionConfig session_cfg_;
  bool access_log_;
};

}  // namespace web

// The request pipeline: cross-origin filter, static directories, routing, session,
// action (which runs the session check), envelope, session save, access log.
// Thread-safe; built at start-up.
#pragma once

#include <memory>
#include <vector>

#include "web/context.h"
#include "web/router.h"
#include "web/session.h"
#include "web/static_dir.h"

namespace web {

class Pipeline {
 public:
  Pipeline(Router router, std::unique_ptr<SessionStore> store, SessionConfig session_cfg,
           bool access_log);
  // Start-up only: files served under a prefix before routing.
  void AddStaticDir(StaticDir dir) { static_dirs_.push_back(std::move(dir)); }
  void Serve(Context& ctx);
  const Router& router() const { return router_; }

 private:
  // Routing, the action and the session; true when a route matched.
  bool Route(Context& ctx);

  Router router_;
  std::unique_ptr<SessionStore> store_;
  SessionConfig session_cfg_;
  bool access_log_;
  std::vector<StaticDir> static_dirs_;
};

}  // namespace web

// The origin rule shared by WebSocket upgrades and state-changing requests: a request
// may come from a page of the console's own host or of an origin listed in
// `ws_allowed_origins`; a request without Origin (curl, scripts) is not a browser's
// cross-site request and passes.
#pragma once

#include "web/request.h"

namespace web {

bool OriginAllowed(const Request& req);

}  // namespace web

// The cross-origin filter: runs before routing on every path. A preflight (OPTIONS with
// a non-empty Access-Control-Request-Method or -Headers) is answered here with 200 and
// an empty body; every other request gets the allow headers and goes on.
#pragma once

#include "web/request.h"

namespace web {

// Returns true when the request was a preflight and `resp` is the complete answer.
bool ApplyCors(const Request& req, Response& resp);

}  // namespace web

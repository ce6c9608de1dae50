// The route table of the /v1 API, registered once at start-up.
#pragma once

#include "web/router.h"

namespace app {

web::Router BuildRouter();

}  // namespace app

// The route table of the /v1 API, registered once at start-up.
#pragma once

#include "controllers/console_controller.h"
#include "web/router.h"

namespace app {

// The routes; their controllers use `services`, which must outlive the router.
web::Router BuildRouter(const controllers::Services& services);

}  // namespace app

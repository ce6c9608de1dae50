// The routes of handler groups not built yet: routed, answering code 501 after the
// session check. When a group is built, its controller gets this table as Routes() and
// its line in app/router.cpp names the controller instead.
#pragma once

#include <array>

#include "web/action.h"

namespace app::pending {

using Row = web::ControllerRoute<web::BaseController>;

// The PUT route names an action the controller does not have: 405 even once built.
inline constexpr auto kJobController = std::to_array<Row>({
    {"GET", "/v1/job", "Get"},
    {"GET", "/v1/job/:namespace", "Get"},
    {"GET", "/v1/job/:namespace/:name", "Detail"},
    {"GET", "/v1/job/:namespace/:name/yaml", "Get"},
    {"PUT", "/v1/job/:namespace/:name", "Put", nullptr, true},
    {"GET", "/v1/job/:namespace/:name/pod", "GetJobPodList"},
    {"GET", "/v1/job/:namespace/:name/event", "GetJobEventList"},
});

inline constexpr auto kCronJobController = std::to_array<Row>({
    {"GET", "/v1/cronjob", "Get"},
    {"GET", "/v1/cronjob/:namespace", "Get"},
    {"GET", "/v1/cronjob/:namespace/:name", "Detail"},
    {"GET", "/v1/cronjob/:namespace/:name/job", "GetCronJobJobs"},
    {"GET", "/v1/cronjob/:namespace/:name/event", "GetCronJobEventList"},
});

// The PUT route names an action the controller does not have: 405 even once built.
inline constexpr auto kServiceController = std::to_array<Row>({
    {"GET", "/v1/service", "Get"},
    {"GET", "/v1/service/:namespace", "Get"},
    {"GET", "/v1/service/:namespace/:name", "Detail"},
    {"PUT", "/v1/service/:namespace/:name", "Put", nullptr, true},
    {"GET", "/v1/service/:namespace/:name/pod", "GetServicePodList"},
    {"GET", "/v1/service/:namespace/:name/event", "GetServiceEventList"},
});

}  // namespace app::pending

// CronJobController: the cron job list, one cron job, its jobs (active, or finished with
// ?active=false) and its events.
#pragma once

#include <array>

#include "controllers/resource_controller.h"
#include "web/action.h"

namespace controllers {

class CronJobController : public ResourceController {
 public:
  static constexpr auto Routes() {
    using C = CronJobController;
    return std::to_array<web::ControllerRoute<C>>({
        {"GET", "/v1/cronjob", "Get", &C::Get},
        {"GET", "/v1/cronjob/:namespace", "Get", &C::Get},
        {"GET", "/v1/cronjob/:namespace/:name", "Detail", &C::Detail},
        {"GET", "/v1/cronjob/:namespace/:name/job", "GetCronJobJobs", &C::GetCronJobJobs},
        {"GET", "/v1/cronjob/:namespace/:name/event", "GetCronJobEventList",
         &C::GetCronJobEventList},
    });
  }

  void Get();
  void Detail();
  void GetCronJobJobs();
  void GetCronJobEventList();
};

}  // namespace controllers

// JobController: the job list, one job, its pods and its events. The ".../yaml" path
// answers the job list of its namespace; PUT on a job has no action here (405).
#pragma once

#include <array>

#include "controllers/resource_controller.h"
#include "web/action.h"

namespace controllers {

class JobController : public ResourceController {
 public:
  static constexpr auto Routes() {
    using C = JobController;
    return std::to_array<web::ControllerRoute<C>>({
        {"GET", "/v1/job", "Get", &C::Get},
        {"GET", "/v1/job/:namespace", "Get", &C::Get},
        {"GET", "/v1/job/:namespace/:name", "Detail", &C::Detail},
        {"GET", "/v1/job/:namespace/:name/yaml", "Get", &C::Get},
        {"PUT", "/v1/job/:namespace/:name", "Put", nullptr, true},
        {"GET", "/v1/job/:namespace/:name/pod", "GetJobPodList", &C::GetJobPodList},
        {"GET", "/v1/job/:namespace/:name/event", "GetJobEventList", &C::GetJobEventList},
    });
  }

  void Get();
  void Detail();
  void GetJobPodList();
  void GetJobEventList();
};

}  // namespace controllers

// DeploymentController: the deployment list, one deployment, its pods and its events.
#pragma once

#include <array>

#include "controllers/resource_controller.h"
#include "web/action.h"

namespace controllers {

class DeploymentController : public ResourceController {
 public:
  // Each row ties an HTTP method and path pattern to an action name and a member function, so
  // renaming a handler means updating its row too. The array size is deduced from the rows.
  static constexpr auto Routes() {
    using C = DeploymentController;
    return std::to_array<web::ControllerRoute<C>>({
        {"GET", "/v1/deployment", "Get", &C::Get},
        {"GET", "/v1/deployment/:namespace", "Get", &C::Get},
        {"GET", "/v1/deployment/:namespace/:name", "Detail", &C::Detail},
        {"GET", "/v1/deployment/:namespace/:name/pod", "GetDeploymentPodList",
         &C::GetDeploymentPodList},
        {"GET", "/v1/deployment/:namespace/:name/event", "GetDeploymentEventList",
         &C::GetDeploymentEventList},
    });
  }

  // Serves two routes, the list with and without a namespace in the path.
  void Get();
  void Detail();
  void GetDeploymentPodList();
  void GetDeploymentEventList();
};

}  // namespace controllers

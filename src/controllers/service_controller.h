// ServiceController: the service list, one service with its endpoints, its pods and its
// events. PUT on a service has no action here (405).
#pragma once

#include <array>

#include "controllers/resource_controller.h"
#include "web/action.h"

namespace controllers {

class ServiceController : public ResourceController {
 public:
  static constexpr auto Routes() {
    using C = ServiceController;
    return std::to_array<web::ControllerRoute<C>>({
        {"GET", "/v1/service", "Get", &C::Get},
        {"GET", "/v1/service/:namespace", "Get", &C::Get},
        {"GET", "/v1/service/:namespace/:name", "Detail", &C::Detail},
        {"PUT", "/v1/service/:namespace/:name", "Put", nullptr, true},
        {"GET", "/v1/service/:namespace/:name/pod", "GetServicePodList", &C::GetServicePodList},
        {"GET", "/v1/service/:namespace/:name/event", "GetServiceEventList",
         &C::GetServiceEventList},
    });
  }

  void Get();
  void Detail();
  void GetServicePodList();
  void GetServiceEventList();
};

}  // namespace controllers

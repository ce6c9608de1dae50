// DaemonSetController: the daemon set list, one daemon set, its pods, its events and the
// services that select it.
#pragma once

#include <array>

#include "controllers/resource_controller.h"
#include "web/action.h"

namespace controllers {

class DaemonSetController : public ResourceController {
 public:
  static constexpr auto Routes() {
    using C = DaemonSetController;
    return std::to_array<web::ControllerRoute<C>>({
        {"GET", "/v1/daemonset", "Get", &C::Get},
        {"GET", "/v1/daemonset/:namespace", "Get", &C::Get},
        {"GET", "/v1/daemonset/:namespace/:name", "Detail", &C::Detail},
        {"GET", "/v1/daemonset/:namespace/:name/pod", "GetDaemonSetPodList",
         &C::GetDaemonSetPodList},
        {"GET", "/v1/daemonset/:namespace/:name/event", "GetDaemonSetventList",
         &C::GetDaemonSetventList},
        {"GET", "/v1/daemonset/:namespace/:name/service", "GetDaemonSetServiceList",
         &C::GetDaemonSetServiceList},
    });
  }

  void Get();
  void Detail();
  void GetDaemonSetPodList();
  void GetDaemonSetventList();
  void GetDaemonSetServiceList();
};

}  // namespace controllers

// StatefulSetController: the stateful set list, one stateful set, its pods and its events.
#pragma once

#include <array>

#include "controllers/resource_controller.h"
#include "web/action.h"

namespace controllers {

class StatefulSetController : public ResourceController {
 public:
  // Binds each HTTP method and path to a member function below. The array's length is deduced, so
  // adding a route needs no count changed.
  static constexpr auto Routes() {
    using C = StatefulSetController;
    return std::to_array<web::ControllerRoute<C>>({
        {"GET", "/v1/statefulset", "Get", &C::Get},
        {"GET", "/v1/statefulset/:namespace", "Get", &C::Get},
        {"GET", "/v1/statefulset/:namespace/:name", "Detail", &C::Detail},
        {"GET", "/v1/statefulset/:namespace/:name/pod", "GetStatefulSetPodList",
         &C::GetStatefulSetPodList},
        {"GET", "/v1/statefulset/:namespace/:name/event", "GetStatefulSetEventList",
         &C::GetStatefulSetEventList},
    });
  }

  // Serves both list routes; the one without :namespace leaves that parameter absent when
  // ServeList parses it.
  void Get();
  void Detail();
  void GetStatefulSetPodList();
  void GetStatefulSetEventList();
};

}  // namespace controllers

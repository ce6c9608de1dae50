// ConfigMapController: the config-map list and one config map with its data.
#pragma once

#include <array>

#include "controllers/resource_controller.h"
#include "web/action.h"

namespace controllers {

class ConfigMapController : public ResourceController {
 public:
  static constexpr auto Routes() {
    using C = ConfigMapController;
    return std::to_array<web::ControllerRoute<C>>({
        {"GET", "/v1/configmap", "Get", &C::Get},
        {"GET", "/v1/configmap/:namespace", "Get", &C::Get},
        {"GET", "/v1/configmap/:namespace/:name", "Detail", &C::Detail},
    });
  }

  void Get();
  void Detail();
};

}  // namespace controllers

// NamespaceController: the namespace list, one namespace with its quotas and limit
// ranges, and its events.
#pragma once

#include <array>

#include "controllers/resource_controller.h"
#include "web/action.h"

namespace controllers {

class NamespaceController : public ResourceController {
 public:
  static constexpr auto Routes() {
    using C = NamespaceController;
    return std::to_array<web::ControllerRoute<C>>({
        {"GET", "/v1/namespace", "Get", &C::Get},
        {"GET", "/v1/namespace/:name", "GetDetail", &C::GetDetail},
        {"GET", "/v1/namespace/:name/event", "GetNamespaceEventList", &C::GetNamespaceEventList},
    });
  }

  void Get();
  void GetDetail();
  void GetNamespaceEventList();
};

}  // namespace controllers

// PersistentVolumesController: the persistent-volume list and one volume. Volumes belong to
// no namespace: the routes have none.
#pragma once

#include <array>

#include "controllers/resource_controller.h"
#include "web/action.h"

namespace controllers {

class PersistentVolumesController : public ResourceController {
 public:
  static constexpr auto Routes() {
    using C = PersistentVolumesController;
    return std::to_array<web::ControllerRoute<C>>({
        {"GET", "/v1/persistentvolume", "Get", &C::Get},
        {"GET", "/v1/persistentvolume/:name", "Detail", &C::Detail},
    });
  }

  void Get();
  void Detail();
};

}  // namespace controllers

// SecretController: the secret list and one secret with its data. The data goes to the
// console user in the answer and nowhere else: no log line of these actions holds it.
#pragma once

#include <array>

#include "controllers/resource_controller.h"
#include "web/action.h"

namespace controllers {

class SecretController : public ResourceController {
 public:
  static constexpr auto Routes() {
    using C = SecretController;
    return std::to_array<web::ControllerRoute<C>>({
        {"GET", "/v1/secret", "Get", &C::Get},
        {"GET", "/v1/secret/:namespace", "Get", &C::Get},
        {"GET", "/v1/secret/:namespace/:name", "Detail", &C::Detail},
    });
  }

  void Get();
  void Detail();
};

}  // namespace controllers

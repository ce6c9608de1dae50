// GlobalActionController: create any objects from a manifest, and read, replace and
// delete one object of any kind.
#pragma once

#include "controllers/console_controller.h"
#include "kube/config.h"
#include "web/action.h"

namespace controllers {

class GlobalActionController : public ConsoleController {
 public:
  static constexpr auto Routes() {
    using C = GlobalActionController;
    return std::to_array<web::ControllerRoute<C>>({
        {"POST", "/v1/deploybyyaml", "Post", &C::Post},
        {"DELETE", "/v1/:kind/namespace/:namespace/name/:name", "Delete", &C::Delete},
        {"DELETE", "/v1/:kind/name/:name", "Delete", &C::Delete},
        {"GET", "/v1/:kind/namespace/:namespace/name/:name", "GetYaml", &C::GetYaml},
        {"GET", "/v1/:kind/name/:name", "GetYaml", &C::GetYaml},
        {"PUT", "/v1/:kind/namespace/:namespace/name/:name", "Put", &C::Put},
        {"PUT", "/v1/:kind/name/:name", "Put", &C::Put},
    });
  }

  void Post();
  void GetYaml();
  void Put();
  void Delete();

 private:
  // Builds the request's verber (configuration, manager); answers and stops on failure.
  template <typename F>
  void WithVerber(F&& f);
};

}  // namespace controllers

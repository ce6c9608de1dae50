// SystemLogController: the audit log (query: current_page, per_page, query_option,
// query_info).
#pragma once

#include <cstdint>
#include <string>

#include "controllers/console_controller.h"
#include "web/action.h"

namespace controllers {

// "current_page"/"per_page" as Go's GetInt reads them; missing, not a number or not
// positive gives `def`.
int64_t PositiveIntOr(const std::string& text, int64_t def);

class SystemLogController : public ConsoleController {
 public:
  static constexpr auto Routes() {
    using C = SystemLogController;
    return std::to_array<web::ControllerRoute<C>>({
        {"GET", "/v1/log", "Get", &C::Get},
    });
  }

  void Get();
};

}  // namespace controllers

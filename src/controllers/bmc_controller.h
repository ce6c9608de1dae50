// BMCController: the baseboard management controller of a node, its record and its power
// (routes: Routes() below). The work is done by nodeops/bmc.h; every failure is code 400
// with its text, and answers never carry the BMC password.
#pragma once

#include <array>

#include "controllers/console_controller.h"
#include "web/action.h"

namespace controllers {

class BMCController : public ConsoleController {
 public:
  static constexpr auto Routes() {
    using C = BMCController;
    return std::to_array<web::ControllerRoute<C>>({
        {"POST", "/v1/node/:name/bmc/config", "Post", &C::Post},
        {"POST", "/v1/node/:name/bmc/update", "Update", &C::Update},
        {"GET", "/v1/node/:name/bmc/info", "GetBMCInfo", &C::GetBMCInfo},
        {"POST", "/v1/node/:name/bmc/poweron", "PowerOn", &C::PowerOn},
        {"POST", "/v1/node/:name/bmc/poweroff", "PowerOff", &C::PowerOff},
        {"POST", "/v1/node/:name/bmc/status", "BMCTest", &C::BMCTest},
        {"POST", "/v1/node/:name/bmc/state", "BMCTest", &C::BMCTest},
    });
  }

  void Post();
  void Update();
  void GetBMCInfo();
  void BMCTest();
  void PowerOn();
  void PowerOff();
};

}  // namespace controllers

// NodeController: SSH login records of the cluster's nodes (routes: Routes() below). The
// record actions are done by the plain functions of nodeops/node_login.h; answers never
// carry a password. The node views, the SSH test, the node address and the node terminals
// are routed but not built yet (code 501).
#pragma once

#include <array>

#include "web/action.h"
#include "web/base_controller.h"

namespace controllers {

class NodeController : public web::BaseController {
 public:
  static constexpr auto Routes() {
    using C = NodeController;
    return std::to_array<web::ControllerRoute<C>>({
        {"GET", "/v1/node", "Get"},
        {"GET", "/v1/node/:name", "Detail"},
        {"GET", "/v1/node/:name/pod", "GetNodePodList"},
        {"GET", "/v1/node/:name/event", "GetNodeEventList"},
        {"POST", "/v1/node/:name/ssh", "SSHTest"},
        {"POST", "/v1/node/:name/post", "NodePost", &C::NodePost},
        {"GET", "/v1/node/:name/get", "NodeGet", &C::NodeGet},
        {"PATCH", "/v1/node/:name/patch", "NodePatch", &C::NodePatch},
        {"GET", "/v1/node/:name/terminal/common/ws", "NodeTerminalDirect"},
        {"GET", "/v1/node/:name/terminal/ws", "NodeTerminal"},
        {"GET", "/v1/node/:name/ip", "GetNodeIp"},
    });
  }

  void NodePost();
  void NodeGet();
  void NodePatch();
};

}  // namespace controllers

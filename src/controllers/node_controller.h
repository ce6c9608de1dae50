// NodeController: SSH login records of the cluster's nodes (routes: Routes() below). The
// record actions are done by the plain functions of nodeops/node_login.h; answers never
// carry a password. The SSH test, the node address and the node terminals
// (node_terminal.cpp) log in to the node's first address with the server's key. The node
// views are routed but not built yet (code 501).
#pragma once

#include <array>
#include <string>

#include "models/node.h"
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
        {"POST", "/v1/node/:name/ssh", "SSHTest", &C::SSHTest},
        {"POST", "/v1/node/:name/post", "NodePost", &C::NodePost},
        {"GET", "/v1/node/:name/get", "NodeGet", &C::NodeGet},
        {"PATCH", "/v1/node/:name/patch", "NodePatch", &C::NodePatch},
        {"GET", "/v1/node/:name/terminal/common/ws", "NodeTerminalDirect", &C::NodeTerminalDirect},
        {"GET", "/v1/node/:name/terminal/ws", "NodeTerminal", &C::NodeTerminal},
        {"GET", "/v1/node/:name/ip", "GetNodeIp", &C::GetNodeIp},
    });
  }

  void NodePost();
  void NodeGet();
  void NodePatch();
  void SSHTest();
  void GetNodeIp();
  void NodeTerminalDirect();
  void NodeTerminal();

 private:
  // The first address the cluster reports for the path's node; answers and stops on failure.
  std::string NodeAddressOrAnswer();
  // One node terminal for a login record, from the SSH login to the close.
  void Terminal(const models::Node& login);
};

}  // namespace controllers

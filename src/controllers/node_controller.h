// NodeController: the node views (list with stored OS versions, detail, pods, events) and
// SSH login records of the cluster's nodes (routes: Routes() below). The record actions are
// done by the plain functions of nodeops/node_login.h; answers never carry a password. The
// SSH test, the node address and the node terminals (node_terminal.cpp) log in to the
// node's first address with the server's key.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "controllers/resource_controller.h"
#include "models/node.h"
#include "web/action.h"

namespace controllers {

class NodeController : public ResourceController {
 public:
  static constexpr auto Routes() {
    using C = NodeController;
    return std::to_array<web::ControllerRoute<C>>({
        {"GET", "/v1/node", "Get", &C::Get},
        {"GET", "/v1/node/:name", "Detail", &C::Detail},
        {"GET", "/v1/node/:name/pod", "GetNodePodList", &C::GetNodePodList},
        {"GET", "/v1/node/:name/event", "GetNodeEventList", &C::GetNodeEventList},
        {"POST", "/v1/node/:name/ssh", "SSHTest", &C::SSHTest},
        {"POST", "/v1/node/:name/post", "NodePost", &C::NodePost},
        {"GET", "/v1/node/:name/get", "NodeGet", &C::NodeGet},
        {"PATCH", "/v1/node/:name/patch", "NodePatch", &C::NodePatch},
        {"GET", "/v1/node/:name/terminal/common/ws", "NodeTerminalDirect", &C::NodeTerminalDirect},
        {"GET", "/v1/node/:name/terminal/ws", "NodeTerminal", &C::NodeTerminal},
        {"GET", "/v1/node/:name/ip", "GetNodeIp", &C::GetNodeIp},
    });
  }

  // The node views (over the start-up cluster client).
  void Get();
  void Detail();
  void GetNodePodList();
  void GetNodeEventList();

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
  // The node views read the cluster through the start-up client; a request client only
  // when there is none.
  kube::Client& NodeViewClient();
  // The metric manager's active client, or null.
  std::shared_ptr<metric::MetricClient> ActiveMetricClient() const;

  std::shared_ptr<kube::Client> request_client_;
};

}  // namespace controllers

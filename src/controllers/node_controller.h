// NodeController: the node views (list with stored OS versions, detail, pods, events) and
// SSH login records of the cluster's nodes (routes: Routes() below). The record actions are
// done by the plain functions of nodeops/node_login.h; answers never carry a password. The
// SSH test, the node address and the node terminals are routed but not built yet (code 501).
#pragma once

#include <array>
#include <memory>

#include "controllers/resource_controller.h"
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
        {"POST", "/v1/node/:name/ssh", "SSHTest"},
        {"POST", "/v1/node/:name/post", "NodePost", &C::NodePost},
        {"GET", "/v1/node/:name/get", "NodeGet", &C::NodeGet},
        {"PATCH", "/v1/node/:name/patch", "NodePatch", &C::NodePatch},
        {"GET", "/v1/node/:name/terminal/common/ws", "NodeTerminalDirect"},
        {"GET", "/v1/node/:name/terminal/ws", "NodeTerminal"},
        {"GET", "/v1/node/:name/ip", "GetNodeIp"},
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

 private:
  // The node views read the cluster through the start-up client; a request client only
  // when there is none.
  kube::Client& NodeViewClient();
  // The metric manager's active client, or null.
  std::shared_ptr<metric::MetricClient> ActiveMetricClient() const;

  std::shared_ptr<kube::Client> request_client_;
};

}  // namespace controllers

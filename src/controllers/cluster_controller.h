// ClusterController: the summary and events of the connected cluster (cluster_info.cpp);
// registering clusters to be built on bare hosts, deploying them and joining worker hosts,
// and following their progress (GetActualTimeLog is a WebSocket).
// Registration, the deployment workflow and the live log live in cluster/; the handlers
// parse, call and answer.
#pragma once

#include "cluster/progress.h"
#include "controllers/resource_controller.h"
#include "models/cluster.h"
#include "web/action.h"

namespace controllers {

class ClusterController : public ResourceController {
 public:
  static constexpr auto Routes() {
    using C = ClusterController;
    return std::to_array<web::ControllerRoute<C>>({
        {"GET", "/v1/cluster/info", "GetClusterInfo", &C::GetClusterInfo},
        {"GET", "/v1/cluster/event", "GetClusterEventList", &C::GetClusterEventList},
        {"POST", "/v1/cluster/create", "ClusterCreate", &C::ClusterCreate},
        {"POST", "/v1/cluster/deploy/:id([0-9]+)", "ClusterDeploy", &C::ClusterDeploy},
        {"GET", "/v1/cluster/status/:id([0-9]+)", "GetClusterStatus", &C::GetClusterStatus},
        {"POST", "/v1/cluster/join/:id([0-9]+)", "JoinWorkerNodes", &C::JoinWorkerNodes},
        {"GET", "/v1/cluster/joinstatus/:id([0-9]+)", "GetJoinWorkerStatus",
         &C::GetJoinWorkerStatus},
        {"GET", "/v1/cluster/deploylog/:id([0-9]+)", "GetActualTimeLog", &C::GetActualTimeLog},
        {"GET", "/v1/cluster/pod/:namespace/:pod/:container/:shell/ws", "PodExec", &C::PodExec},
        {"GET", "/v1/cluster/pod/terminal", "Terminal", &C::Terminal},
    });
  }

  // The connected cluster (cluster_info.cpp): its summary and its events.
  void GetClusterInfo();
  void GetClusterEventList();

  void ClusterCreate();
  void ClusterDeploy();
  void GetClusterStatus();
  void JoinWorkerNodes();
  void GetJoinWorkerStatus();
  void GetActualTimeLog();
  // The pod terminal (cluster_terminal.cpp): the WebSocket of a shell in a container, and
  // the page that opens it.
  void PodExec();
  void Terminal();

 private:
  void AnswerStatus(const models::Cluster& c, bool join);
  cluster::RunContext Runs() const;  // the deployment and join runs' pool and known_hosts
};

}  // namespace controllers

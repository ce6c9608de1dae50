// The summary and the events of the cluster the server is connected to.
#include "resource/cluster/cluster_info.h"

#include "client/cluster.h"
#include "controllers/cluster_controller.h"
#include "resource/event/event.h"

namespace controllers {

namespace {
constexpr std::string_view kClusterModule = "集群";
}  // namespace

void ClusterController::GetClusterInfo() {
  // The lambda adapts GetClusterInfo to the list callback, since it also needs the API host from
  // the configuration. It captures `this` for Conf(), so it must not be kept beyond the
  // controller's life.
  ServeList(kClusterModule, "ClusterInfo/获取ClusterInfo", Metrics::kNone,
            [this](kube::Client& client, const dataselect::NamespaceQuery& ns_query,
                   const dataselect::DataSelectQuery& query) {
              return resource::GetClusterInfo(client, client::GetK8sConfig(Conf()).host, ns_query,
                                              query);
            });
}

void ClusterController::GetClusterEventList() {
  // GetEventList already fits the callback, so it is passed without an adapter.
  ServeList(kClusterModule, "ClusterInfo/获取集群事件", Metrics::kNone, resource::GetEventList);
}

}  // namespace controllers

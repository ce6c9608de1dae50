/*
 * Connects the daemon set routes to the resource functions through the shared list, detail and
 * sub-list helpers. Functions whose parameters match the helper's callback are passed directly;
 * the detail and pod functions go through small lambdas that rearrange the arguments.
 */
#include "controllers/daemonset_controller.h"

#include "resource/daemonset/daemonset.h"
#include "resource/daemonset/daemonset_services.h"
#include "resource/event/event.h"

namespace controllers {

namespace {
constexpr std::string_view kWorkloads = "工作负载";
}  // namespace

void DaemonSetController::Get() {
  ServeList(kWorkloads, "DaemonSet/获取daemoset列表", Metrics::kStandard,
            resource::GetDaemonSetList);
}

void DaemonSetController::Detail() {
  ServeDetail(kWorkloads, "DaemonSet/获取daemoset详情",
              [](kube::Client& client, const std::string& ns, const std::string& name) {
                // The detail callback receives no metric client, so null is passed in its place.
                return resource::GetDaemonSetDetail(client, nullptr, ns, name);
              });
}

void DaemonSetController::GetDaemonSetPodList() {
  ServeSubList(
      kWorkloads, "DaemonSet/获取daemoset内pod信息",
      [](kube::Client& client, metric::MetricClient* metrics,
         const dataselect::DataSelectQuery& query, const std::string& ns, const std::string& name) {
        // GetDaemonSetPods takes the namespace and name as one aggregate, so the two path values
        // are packed together here.
        return resource::GetDaemonSetPods(client, metrics, query, {.namespace_ = ns, .name = name});
      });
}

void DaemonSetController::GetDaemonSetventList() {
  ServeSubList(kWorkloads, "DaemonSet/获取daemoset内event信息", resource::GetResourceEvents);
}

void DaemonSetController::GetDaemonSetServiceList() {
  ServeSubList(kWorkloads, "DaemonSet/获取daemoset内sevice信息", resource::GetDaemonSetServices);
}

}  // namespace controllers

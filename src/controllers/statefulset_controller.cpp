/*
 * Answers the stateful set views through the shared serving patterns, with lambdas where an
 * operation's parameters differ from what a pattern passes.
 */
#include "controllers/statefulset_controller.h"

#include "resource/event/event.h"
#include "resource/statefulset/statefulset.h"

namespace controllers {

namespace {
constexpr std::string_view kWorkloads = "工作负载";
}  // namespace

void StatefulSetController::Get() {
  ServeList(kWorkloads, "StatefulSet/获取statefulset列表", Metrics::kStandard,
            resource::GetStatefulSetList);
}

void StatefulSetController::Detail() {
  // ServeDetail passes only client, namespace and name, so the lambda fills in the metric client
  // as null.
  ServeDetail(kWorkloads, "StatefulSet/获取statefulset详情",
              [](kube::Client& client, const std::string& ns, const std::string& name) {
                return resource::GetStatefulSetDetail(client, nullptr, ns, name);
              });
}

void StatefulSetController::GetStatefulSetPodList() {
  // The metrics parameter makes ServeSubList choose its five-argument call, where metrics is null.
  // The lambda is needed to pack namespace and name into the single argument GetStatefulSetPods
  // expects.
  ServeSubList(
      kWorkloads, "StatefulSet/获取statefulset内pod信息",
      [](kube::Client& client, metric::MetricClient* metrics,
         const dataselect::DataSelectQuery& query, const std::string& ns, const std::string& name) {
        return resource::GetStatefulSetPods(client, metrics, query,
                                            {.namespace_ = ns, .name = name});
      });
}

void StatefulSetController::GetStatefulSetEventList() {
  ServeSubList(kWorkloads, "StatefulSet/获取statefulset内event信息", resource::GetResourceEvents);
}

}  // namespace controllers

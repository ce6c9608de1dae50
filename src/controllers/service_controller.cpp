/*
 * Answers the service list, detail, pod and event views through the shared serving patterns.
 */
#include "controllers/service_controller.h"

#include "resource/service/service.h"

namespace controllers {

namespace {
constexpr std::string_view kServices = "服务";
}  // namespace

void ServiceController::Get() {
  ServeList(kServices, "Service/获取service列表", Metrics::kNone, resource::GetServiceList);
}

void ServiceController::Detail() {
  ServeDetail(kServices, "Service//获取service信息", resource::GetServiceDetail);
}

void ServiceController::GetServicePodList() {
  // ServeSubList checks at compile time whether the operation takes a metric client, and passes
  // null if it does.
  ServeSubList(kServices, "Service/获取service内pod列表", resource::GetServicePods);
}

void ServiceController::GetServiceEventList() {
  ServeSubList(kServices, "Service/获取service内event列表", resource::GetServiceEvents);
}

}  // namespace controllers

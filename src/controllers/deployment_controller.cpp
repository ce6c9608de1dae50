/*
 * Each handler names its audit text and resource function, and the shared Serve helpers do the
 * rest. The resource functions here all fit the callbacks as they stand.
 */
#include "controllers/deployment_controller.h"

#include "resource/deployment/deployment.h"
#include "resource/event/event.h"

namespace controllers {

namespace {
constexpr std::string_view kWorkloads = "工作负载";
}  // namespace

void DeploymentController::Get() {
  ServeList(kWorkloads, "Deployment/获取Deployment列表", Metrics::kStandard,
            resource::GetDeploymentList);
}

void DeploymentController::Detail() {
  ServeDetail(kWorkloads, "Deployment/获取Deployment详情信息", resource::GetDeploymentDetail);
}

void DeploymentController::GetDeploymentPodList() {
  ServeSubList(kWorkloads, "Deployment/获取deployment内pod列表", resource::GetDeploymentPods);
}

void DeploymentController::GetDeploymentEventList() {
  // This is the same event lookup the daemon set controller uses, so changing it affects both.
  ServeSubList(kWorkloads, "Deployment/获取deployment内event信息", resource::GetResourceEvents);
}

}  // namespace controllers

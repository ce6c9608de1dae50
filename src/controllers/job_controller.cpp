/*
 * Answers the job list, job detail, pod and event views by pairing each audit text with a resource
 * operation and leaving client, parameters and errors to the inherited serving patterns.
 */
#include "controllers/job_controller.h"

#include "resource/job/job.h"

namespace controllers {

namespace {
constexpr std::string_view kWorkloads = "工作负载";
}  // namespace

void JobController::Get() {
  ServeList(kWorkloads, "Job/获取job列表", Metrics::kStandard, resource::GetJobList);
}

void JobController::Detail() { ServeDetail(kWorkloads, "Job/获取job详情", resource::GetJobDetail); }

void JobController::GetJobPodList() {
  ServeSubList(kWorkloads, "Job/获取job内pod列表", resource::GetJobPods);
}

void JobController::GetJobEventList() {
  ServeSubList(kWorkloads, "Job/获取job内event列表", resource::GetJobEvents);
}

}  // namespace controllers

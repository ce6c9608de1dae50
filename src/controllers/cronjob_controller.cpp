/*
 * Each handler picks a resource function and an audit text and leaves the request handling to the
 * shared Serve helpers. Only the jobs handler reads a query parameter itself, because its resource
 * function needs one more argument than the helper's callback supplies.
 */
#include "controllers/cronjob_controller.h"

#include "resource/cronjob/cronjob.h"

namespace controllers {

namespace {
constexpr std::string_view kWorkloads = "工作负载";
}  // namespace

void CronJobController::Get() {
  ServeList(kWorkloads, "CronJob/获取cronjob列表", Metrics::kStandard, resource::GetCronJobList);
}

void CronJobController::Detail() {
  ServeDetail(kWorkloads, "CronJob/获取cronjob详情", resource::GetCronJobDetail);
}

void CronJobController::GetCronJobJobs() {
  // Only the exact text "false" asks for the finished jobs; anything else, or nothing,
  // for the active ones.
  resource::CronJobJobs which = Query("active") == "false" ? resource::CronJobJobs::kFinished
                                                           : resource::CronJobJobs::kActive;
  // `which` is captured by value, so the callback does not depend on this frame. The comparison is
  // case-sensitive: ?active=False still lists the active jobs.
  ServeSubList(kWorkloads, "CronJob/获取cronjob内jobs信息",
               [which](kube::Client& client, metric::MetricClient* metric_client,
                       const dataselect::DataSelectQuery& query, const std::string& ns,
                       const std::string& name) {
                 return resource::GetCronJobJobs(client, metric_client, query, ns, name, which);
               });
}

void CronJobController::GetCronJobEventList() {
  ServeSubList(kWorkloads, "CronJob/获取cronjob内event信息", resource::GetCronJobEvents);
}

}  // namespace controllers

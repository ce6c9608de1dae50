/*
 * These handlers parse the request, call the cluster workflow and answer from its records.
 * Deployments and joins are only started here and carry on after the answer, so their outcome has
 * to be polled through the two status handlers, or followed in the live log for a deployment.
 */
#include "controllers/cluster_controller.h"

#include <sys/stat.h>

#include <memory>

#include "cluster/registration.h"
#include "json/value.h"
#include "json/writer.h"
#include "terminal/live_log.h"
#include "util/action_error.h"
#include "util/log.h"
#include "web/websocket.h"

namespace controllers {
namespace {

constexpr const char* kModule = "集群";

// The payload captures `c` by reference, so the cluster must stay alive until the answer has been
// written.
web::Payload ClusterJson(const models::Cluster& c) {
  return [&c](json::Writer& w) { c.ToJson(w); };
}

}  // namespace

cluster::RunContext ClusterController::Runs() const {
  // Runs outlive the request that starts them, so they receive the pool that start-up owns, not
  // state of this controller.
  return {&Pool(), Conf().String("known_hosts_file")};
}

void ClusterController::ClusterCreate() {
  RecordSyslog(kModule, "集群/集群创建");
  models::Cluster c = cluster::RegisterCluster(Pool(), cluster::DecodeResultCluster(Body()));
  SuccessDataAndReturn(ClusterJson(c));
}

void ClusterController::ClusterDeploy() {
  RecordSyslog(kModule, "集群/集群部署");
  int64_t id = cluster::ParseClusterId(Param(":id"));
  // An exception from parsing the id or reading the record leaves here before a run starts, and no
  // success text is sent.
  cluster::StartDeployment(Runs(), cluster::ReadCluster(Pool(), id));
  SuccessData(json::Value("集群" + std::to_string(id) + "开始部署"));
}

void ClusterController::JoinWorkerNodes() {
  RecordSyslog(kModule, "节点/添加工作节点");
  int64_t id = cluster::ParseClusterId(Param(":id"));
  models::Cluster stored = cluster::ReadCluster(Pool(), id);
  // The join takes both records: `stored` is the cluster found by id, the decoded body describes
  // what to add.
  cluster::StartJoin(Runs(), stored, cluster::DecodeResultCluster(Body()));
  SuccessDataAndReturn(json::Value("开始为集群" + std::to_string(id) + "加入Worker节点"));
}

// Both status routes share one answer shape: a join sends an empty stage and puts JoinStatus in
// stage_status, while `error` comes from the same field in both cases.
void ClusterController::AnswerStatus(const models::Cluster& c, bool join) {
  SuccessDataAndReturn(web::Payload([&c, join](json::Writer& w) {
    w.BeginObject();
    w.Field("id", c.Id);
    w.Field("clustername", c.Name);
    w.Field("stage", join ? std::string() : c.Stage);
    w.Field("stage_status", join ? c.JoinStatus : c.StageStatus);
    w.Field("error", c.Error);
    w.EndObject();
  }));
}

void ClusterController::GetClusterStatus() {
  RecordSyslog(kModule, "集群/集群部署状态");
  AnswerStatus(cluster::ReadCluster(Pool(), cluster::ParseClusterId(Param(":id"))), false);
}

void ClusterController::GetJoinWorkerStatus() {
  RecordSyslog(kModule, "节点/节点添加状态");
  AnswerStatus(cluster::ReadCluster(Pool(), cluster::ParseClusterId(Param(":id"))), true);
}

void ClusterController::GetActualTimeLog() {
  // The handshake first: a request that can never become a WebSocket writes no audit row.
  std::string err;
  if (!web::CheckUpgrade(ctx(), &err)) {
    LOG_ERROR(err);
    return;
  }
  RecordSyslog(kModule, "集群/查看实时部署日志");
  const std::string path = cluster::DeploymentLogPath(cluster::ParseClusterId(Param(":id")));
  struct stat st {};
  // The log is checked before the upgrade because an ordinary HTTP error can no longer be sent
  // once the handshake is done.
  if (stat(path.c_str(), &st) != 0) {
    throw util::ActionError(400, "查询的集群日志不存在").Log("查询的集群日志不存在", path);
  }
  // The browser only pings and closes here; a longer message is not a browser's.
  constexpr size_t kLiveLogMaxMessage = 4096;
  std::unique_ptr<web::WebSocket> ws =
      web::Upgrade(ctx(), &err, {.max_message = kLiveLogMaxMessage});
  if (!ws) {
    LOG_ERROR(err);
    return;
  }
  terminal::FollowLog(*ws, path);
}

}  // namespace controllers

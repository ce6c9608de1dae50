// ClusterController: registering clusters to be built on bare hosts, deploying them
// (ClusterDeploy starts InstallK8s) and joining worker hosts (JoinWorkerNodes starts
// InstallNodes) with the external tool `sealer`, and following their progress
// (GetActualTimeLog is a WebSocket).
//
// Runs work in the background on threads of util::ClusterRuns() (joinable; call
// util::ClusterRuns().JoinAll() at shutdown) and report only through the cluster record.
// Files live under "./data" of the working directory: "<id>.yaml" (the cluster file, mode
// 0600: it holds the SSH password), "<id>.log" (deployment output), "<Name>.log" (join
// output). The static functions use no request and are safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/cluster.h"
#include "web/action.h"
#include "web/base_controller.h"

namespace controllers {

// The API group and version of the deployment tool's cluster file.
inline constexpr const char* kClusterFileApiVersion = "sealer.cloud/v2";

// Request body of creation and join (`ResultCluster`).
struct ResultCluster {
  int64_t Id = 0;
  std::string ClusterName;
  std::string Version;
  int64_t MasterNum = 0;
  int64_t WorkerNum = 0;
  std::vector<std::string> MasterIp;
  std::vector<std::string> WorkerIp;
  std::string Passwd;
  std::string User;
};

// Decodes the body as Go's json.Unmarshal would (keys matched ignoring case, null leaves
// a field alone); returns "" or the Go-worded error text.
std::string DecodeResultCluster(const std::string& body, ResultCluster* out);

// A message for the record and the error behind it (`failed` false: message "部署正常").
struct StepResult {
  std::string message;
  std::string error;
  bool failed = false;
};

class ClusterController : public web::BaseController {
 public:
  static constexpr auto Routes() {
    using C = ClusterController;
    return std::to_array<web::ControllerRoute<C>>({
        {"GET", "/v1/cluster/info", "GetClusterInfo"},
        {"GET", "/v1/cluster/event", "GetClusterEventList"},
        {"POST", "/v1/cluster/create", "ClusterCreate", &C::ClusterCreate},
        {"POST", "/v1/cluster/deploy/:id([0-9]+)", "ClusterDeploy", &C::ClusterDeploy},
        {"GET", "/v1/cluster/status/:id([0-9]+)", "GetClusterStatus", &C::GetClusterStatus},
        {"POST", "/v1/cluster/join/:id([0-9]+)", "JoinWorkerNodes", &C::JoinWorkerNodes},
        {"GET", "/v1/cluster/joinstatus/:id([0-9]+)", "GetJoinWorkerStatus",
         &C::GetJoinWorkerStatus},
        {"GET", "/v1/cluster/deploylog/:id([0-9]+)", "GetActualTimeLog", &C::GetActualTimeLog},
        {"GET", "/v1/cluster/pod/:namespace/:pod/:container/:shell/ws", "PodExec"},
        {"GET", "/v1/cluster/pod/terminal", "Terminal"},
    });
  }

  void ClusterCreate();
  void ClusterDeploy();
  void GetClusterStatus();
  void JoinWorkerNodes();
  void GetJoinWorkerStatus();
  void GetActualTimeLog();

  // The YAML text of the cluster file (`ClusterFile`); throws std::runtime_error when it
  // cannot be serialised.
  static std::string ClusterFileYaml(const models::Cluster& c);
  // Writes "./data/<id>.yaml".
  static StepResult ClusterConfigFile(const models::Cluster& c);
  // Logs into every host, masters first, stopping at the first failure (which also
  // stores "部署结束"/"失败" on the cluster).
  static StepResult ClusterCheck(const models::Cluster& c);
  // The deployment run and the join run (they catch everything and report through the
  // record).
  static void InstallK8s(models::Cluster c);
  static void InstallNodes(models::Cluster join, models::Cluster stored);
  // Runs `bash -c cmd` with its output appended to log_base + ".log" ("" discards it);
  // returns "" or the error text. `cluster_id` is not used.
  static std::string ExecCmdAndGetLog(const std::string& cmd, int64_t cluster_id,
                                      const std::string& log_base);
  // The join's command line: the address list W is one literal shell word.
  static std::string JoinCommand(int64_t cluster_id, const std::string& worker_list);
  // The join log base for a cluster name: "./data/<name>", or "" (output discarded) for a
  // name that could leave the data directory.
  static std::string JoinLogBase(const std::string& name);

 private:
  // Converts ":id"; answers 400 on failure.
  int64_t IdParam();
  // Reads the cluster; answers 404 on failure.
  models::Cluster ReadCluster(int64_t id);
  void AnswerStatus(const models::Cluster& c, bool join);
};

}  // namespace controllers

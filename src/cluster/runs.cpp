/*
 * Carries out the two long jobs, deploying a new cluster and joining workers to an existing one.
 * Each checks the hosts over SSH first and then runs a sealer command, storing its progress along
 * the way so that the record shows how far it came. A step that fails stores its error and ends
 * the run. Standard exceptions are caught at the outer level of each run and stored as a failure
 * too.
 */
#include "cluster/runs.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "cluster/cluster_file.h"
#include "cluster/host_check.h"
#include "cluster/progress.h"
#include "cluster/stages.h"
#include "util/log.h"
#include "util/process.h"
#include "util/shell_quote.h"
#include "util/text.h"

namespace cluster {
namespace {

std::string LogPath(const std::string& log_base) {
  // An empty base stays empty instead of turning into a file called ".log".
  return log_base.empty() ? std::string() : log_base + ".log";
}

}  // namespace

// An empty result means success; both runs treat any other text as the error to store.
std::string ExecCmdAndGetLog(const std::string& cmd, int64_t /*cluster_id*/,
                             const std::string& log_base) {
  return util::RunShellAppendingToLog(cmd, LogPath(log_base));
}

std::string JoinCommand(int64_t cluster_id, const std::string& worker_list) {
  // The list is user input: quoted, the shell runs nothing of it.
  return "sealer join -c " + std::to_string(cluster_id) + " -n " + util::ShellQuote(worker_list);
}

std::string JoinLogBase(const std::string& name) {
  // Only a separator, a NUL or a name that is itself "." or ".." could point outside
  // data/; "a..b" is an ordinary file name.
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos || name == "." ||
      name == "..") {
    return "";
  }
  return "./data/" + name;
}

void InstallK8s(const RunContext& ctx, models::Cluster c) {
  db::Pool& pool = *ctx.pool;
  try {
    StoreStatus(pool, c, kStageChecking, kStatusRunning);
    StepResult check = ClusterCheck(ctx, c);
    // ClusterCheck has already stored the final failed status, so only the error is added here;
    // the later branches must store both.
    if (check.failed) {
      LOG_ERROR(check.error);
      StoreError(pool, c, check.error, check.message);
      return;
    }
    StepResult file = ClusterConfigFile(c);
    if (file.failed) {
      LOG_ERROR(file.error);
      StoreError(pool, c, file.error, file.message);
      StoreStatus(pool, c, kStageDone, kStatusFailed);
      return;
    }
    StoreStatus(pool, c, kStageDeploying, kStatusRunning);
    std::string id = std::to_string(c.Id);
    // The command reads the file that ClusterConfigFile has just written, so the order matters.
    // Its output goes to ./data/<id>.log, the file DeploymentLogPath names.
    std::string err =
        ExecCmdAndGetLog("sealer apply -f ./data/" + id + ".yaml", c.Id, "./data/" + id);
    if (!err.empty()) {
      LOG_ERROR(err);
      StoreError(pool, c, err, "部署错误");
      StoreStatus(pool, c, kStageDone, kStatusFailed);
      return;
    }
    StoreStatus(pool, c, kStageDone, kStatusOk);
  } catch (const std::exception& e) {
    LOG_ERROR("部署错误", c.Id, e.what());
    StoreError(pool, c, e.what(), "部署错误");
    StoreStatus(pool, c, kStageDone, kStatusFailed);
  }
}

void InstallNodes(const RunContext& ctx, models::Cluster join, models::Cluster stored) {
  db::Pool& pool = *ctx.pool;
  // The join status texts are built from this list and a stage constant, so the record shows which
  // hosts a status is about.
  const std::string w = join.WorkerIpStr;
  try {
    StoreJoinStatus(pool, join, w + kJoinChecking);
    std::vector<std::string> members = util::Split(stored.MasterIpStr, ',');
    for (auto& p : util::Split(stored.WorkerIpStr, ',')) members.push_back(std::move(p));
    for (const auto& addr : util::Split(w, ',')) {
      if (std::find(members.begin(), members.end(), addr) != members.end()) {
        LOG_ERROR(kAlreadyMember);
        StoreJoinStatus(pool, join, w + kJoinFailed);
        StoreError(pool, join, "", kAlreadyMember);
        return;
      }
    }
    StepResult check = ClusterCheck(ctx, join);
    if (check.failed) {
      LOG_ERROR(check.error);
      StoreJoinStatus(pool, join, w + kJoinFailed);
      StoreError(pool, join, check.error, check.message);
      return;
    }
    StoreJoinStatus(pool, join, kJoinRunning + w);
    // The join log is named after the cluster's name, while the deployment log uses the id.
    std::string err = ExecCmdAndGetLog(JoinCommand(join.Id, w), join.Id, JoinLogBase(stored.Name));
    if (!err.empty()) {
      LOG_ERROR(err);
      StoreJoinStatus(pool, join, w + kJoinFailed);
      StoreError(pool, join, err, "");
      return;
    }
    // The record is read again because `stored` dates from before the run and may be out of date
    // once the command ends.
    models::Cluster fresh;
    fresh.Id = join.Id;
    try {
      fresh.GetById(pool);
    } catch (const std::exception& e) {
      LOG_ERROR(e.what());
      StoreJoinStatus(pool, join, w + kJoinFailed);
      StoreError(pool, join, e.what(), kRereadFailed);
      return;
    }
    fresh.WorkerIpStr = fresh.WorkerIpStr.empty() ? w : fresh.WorkerIpStr + "," + w;
    fresh.WorkerNum += join.WorkerNum;
    try {
      fresh.UpdateJoinById(pool);
    } catch (const std::exception& e) {
      // The tool joined the hosts but the record does not list them: not a success.
      LOG_ERROR(e.what());
      StoreJoinStatus(pool, join, w + kJoinFailed);
      StoreError(pool, join, e.what(), kRereadFailed);
      return;
    }
    // Success is stored last, once the record lists the new hosts.
    StoreJoinStatus(pool, join, w + kJoinOk);
  } catch (const std::exception& e) {
    LOG_ERROR(e.what());
    StoreJoinStatus(pool, join, w + kJoinFailed);
    StoreError(pool, join, e.what(), "");
  }
}

}  // namespace cluster

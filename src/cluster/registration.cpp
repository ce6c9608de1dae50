/*
 * Checks and stores what a request asks for, then hands the long work to util::ClusterRuns().
 * Request text is decoded first, RegisterCluster or ReadCluster gives the stored record, and
 * StartDeployment or StartJoin passes copies of it to a run. Failures found before the start reach
 * the caller as util::ActionError; those inside a run are written to the cluster record instead.
 */
#include "cluster/registration.h"

#include <unistd.h>

#include <tuple>

#include "cluster/progress.h"
#include "cluster/runs.h"
#include "cluster/stages.h"
#include "db/time.h"
#include "json/go_body.h"
#include "util/action_error.h"
#include "util/number.h"
#include "util/process.h"
#include "util/secret_box.h"
#include "util/text.h"

namespace cluster {
ResultCluster DecodeResultCluster(const std::string& body) {
  try {
    return json::DecodeGoBody<ResultCluster>(body, "controllers.ResultCluster");
  } catch (const json::GoBodyError& e) {
    throw util::ActionError(400, e.what()).Log(e.what(), "JSON解析失败");
  }
}

int64_t ParseClusterId(const std::string& text) {
  util::ParsedInt n = util::ParseInt64(text);
  if (!n.ok()) throw util::ActionError(400, util::AtoiErrorText(text, n.error));
  return n.value;
}

models::Cluster ReadCluster(db::Pool& pool, int64_t id) {
  models::Cluster c;
  c.Id = id;
  try {
    c.GetById(pool);
  } catch (const std::exception& e) {
    throw util::ActionError(404, e.what()).Log(e.what(), "请求不存在");
  }
  return c;
}

models::Cluster RegisterCluster(db::Pool& pool, const ResultCluster& rc) {
  {
    models::Cluster existing;
    existing.Name = rc.ClusterName;
    // The hit is only noted inside the try; an ActionError thrown there could be swallowed by the
    // catch below.
    bool found = false;
    try {
      existing.GetByName(pool);
      found = true;
    } catch (const std::exception&) {
      // Any failure of the lookup counts as a free name.
    }
    if (found) throw util::ActionError(400, "名字已经存在！");
  }
  models::Cluster c;
  c.Name = rc.ClusterName;
  c.Version = rc.Version;
  c.User = rc.User;
  // Both counts come from the address lists; the masternum and workernum of the request are not
  // used.
  std::tie(c.MasterIpStr, c.MasterNum) = util::ArrayToString(rc.MasterIp);
  std::tie(c.WorkerIpStr, c.WorkerNum) = util::ArrayToString(rc.WorkerIp);
  c.Stage = kStageWaiting;
  c.StageStatus = kStatusNotStarted;
  // This refuses an empty master list too, as 0 % 2 is 0; 1 or 3 masters pass.
  if (c.MasterNum % 2 != 1) throw util::ActionError(400, "Master节点数目必须为奇数个");
  try {
    c.Passwd = util::SealSecret(rc.Passwd);  // kept encrypted when a secret key is configured
  } catch (const util::SecretError& e) {
    throw util::ActionError(400, e.what());
  }
  try {
    c.Create(pool);
  } catch (const std::exception& e) {
    throw util::ActionError(400, "数据写入数据库失败").Log(e.what());
  }
  return c;
}

std::string DeploymentLogPath(int64_t id) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  return std::string(cwd) + "/data/" + std::to_string(id) + ".log";
}

void StartDeployment(const RunContext& ctx, const models::Cluster& c) {
  // The lambda holds its own copies, so the run does not depend on the caller's objects. The
  // copied context still points to the same pool.
  util::ClusterRuns().Start([ctx, c] { InstallK8s(ctx, c); });
}

void StartJoin(const RunContext& ctx, const models::Cluster& stored, const ResultCluster& rc) {
  // This record has the stored cluster's id but lists only the new workers and no masters, so the
  // host check logs into the new hosts alone.
  models::Cluster join;
  join.Id = stored.Id;
  join.Name = stored.Name;
  join.User = stored.User;
  join.Passwd = stored.Passwd;
  std::tie(join.WorkerIpStr, join.WorkerNum) = util::ArrayToString(rc.WorkerIp);
  // Stored before the start; the other way round, "waiting" could overwrite a later status written
  // by the run.
  StoreJoinStatus(*ctx.pool, join, join.WorkerIpStr + kJoinWaiting);
  util::ClusterRuns().Start([ctx, join, stored] { InstallNodes(ctx, join, stored); });
}

}  // namespace cluster

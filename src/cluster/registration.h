// Registering a cluster to be built on bare hosts, starting its deployment or the join of
// worker hosts, and reading its record: what the cluster routes do, as plain functions.
// They fail with util::ActionError (the envelope's code and message).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cluster/progress.h"
#include "db/time.h"
#include "json/record.h"
#include "models/cluster.h"

namespace cluster {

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
  db::Time CreatedAt;  // read (and checked) only
  db::Time UpdatedAt;
};
constexpr auto JsonFields(json::Tag<ResultCluster>) {
  using T = ResultCluster;
  return json::Fields{
      json::Field("id", &T::Id),
      json::Field("created_at", &T::CreatedAt),
      json::Field("updated_at", &T::UpdatedAt),
      json::Field("cluster_name", &T::ClusterName),
      json::Field("version", &T::Version),
      json::Field("masternum", &T::MasterNum),
      json::Field("workernum", &T::WorkerNum),
      json::Field("masterip", &T::MasterIp),
      json::Field("workerip", &T::WorkerIp),
      json::Field("passwd", &T::Passwd),
      json::Field("user", &T::User),
  };
}

// Decodes the body as Go's json.Unmarshal would (json/go_body.h); throws 400 with the
// Go-worded error text.
ResultCluster DecodeResultCluster(const std::string& body);

// A cluster id from the path, read as strconv.Atoi reads it; 400 with its error text.
int64_t ParseClusterId(const std::string& text);
// The stored cluster; 404 with the database's text when it cannot be read.
models::Cluster ReadCluster(db::Pool& pool, int64_t id);

// Stores a new cluster waiting for deployment: a free name, an odd number of masters, the
// SSH password sealed. Returns the stored record.
models::Cluster RegisterCluster(db::Pool& pool, const ResultCluster& rc);
// "<working directory>/data/<id>.log", where the deployment run writes.
std::string DeploymentLogPath(int64_t id);

// Starts the deployment run of a stored cluster.
void StartDeployment(const RunContext& ctx, const models::Cluster& c);
// Records the join as waiting and starts the join run of `rc`'s worker hosts.
void StartJoin(const RunContext& ctx, const models::Cluster& stored, const ResultCluster& rc);

}  // namespace cluster

// Deploying a cluster (InstallK8s) and joining worker hosts (InstallNodes) with the external
// tool `sealer`. The runs report only through the cluster record; callers start them on
// threads of util::ClusterRuns() (joined at shutdown). Output goes to "./data/<id>.log"
// (deployment) and "./data/<Name>.log" (join) of the working directory.
#pragma once

#include <cstdint>
#include <string>

#include "cluster/progress.h"
#include "models/cluster.h"

namespace cluster {

// The deployment run and the join run (they catch everything and report through the
// record).
void InstallK8s(const RunContext& ctx, models::Cluster c);
void InstallNodes(const RunContext& ctx, models::Cluster join, models::Cluster stored);
// Runs `bash -c cmd` with its output appended to log_base + ".log" ("" discards it);
// returns "" or the error text. `cluster_id` is not used.
std::string ExecCmdAndGetLog(const std::string& cmd, int64_t cluster_id,
                             const std::string& log_base);
// The join's command line: the address list W is one literal shell word.
std::string JoinCommand(int64_t cluster_id, const std::string& worker_list);
// The join log base for a cluster name: "./data/<name>", or "" (output discarded) for a
// name that could leave the data directory.
std::string JoinLogBase(const std::string& name);

}  // namespace cluster

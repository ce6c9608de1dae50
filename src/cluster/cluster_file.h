// The deployment tool's cluster file: "./data/<id>.yaml" of the working directory, mode
// 0600 (it holds the SSH password). Safe to call from any thread.
#pragma once

#include <string>

#include "cluster/step_result.h"
#include "models/cluster.h"

namespace cluster {

// The API group and version of the deployment tool's cluster file.
inline constexpr const char* kClusterFileApiVersion = "sealer.cloud/v2";

// The YAML text of the cluster file (`ClusterFile`); throws std::runtime_error when it
// cannot be serialised.
std::string ClusterFileYaml(const models::Cluster& c);
// Writes "./data/<id>.yaml".
StepResult ClusterConfigFile(const models::Cluster& c);

}  // namespace cluster

#pragma once

#include "cluster/progress.h"
#include "cluster/step_result.h"
#include "models/cluster.h"

namespace cluster {

// Logs into every host over SSH, masters first, stopping at the first failure (which also
// stores "部署结束"/"失败" on the cluster). Safe to call from any thread.
StepResult ClusterCheck(const RunContext& ctx, const models::Cluster& c);

}  // namespace cluster

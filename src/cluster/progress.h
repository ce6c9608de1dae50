// Progress of the runs written to the cluster record. The writes are not checked: a failed
// one is logged and the run goes on.
#pragma once

#include <string>

#include "models/cluster.h"

namespace cluster {

void StoreStatus(models::Cluster c, const std::string& stage, const std::string& status);
void StoreJoinStatus(models::Cluster c, const std::string& join_status);
void StoreError(models::Cluster c, const std::string& error, const std::string& info);

}  // namespace cluster

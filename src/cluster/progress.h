// Progress of the runs written to the cluster record. The writes are not checked: a failed
// one is logged and the run goes on.
#pragma once

#include <string>

#include "models/cluster.h"

namespace cluster {

// What the runs need from the console: the pool their progress goes to (it outlives every
// run: start-up joins the runs before it closes the pool) and the known_hosts file the
// host check trusts.
struct RunContext {
  db::Pool* pool = nullptr;
  std::string known_hosts_file;
};

void StoreStatus(db::Pool& pool, models::Cluster c, const std::string& stage,
                 const std::string& status);
void StoreJoinStatus(db::Pool& pool, models::Cluster c, const std::string& join_status);
void StoreError(db::Pool& pool, models::Cluster c, const std::string& error,
                const std::string& info);

}  // namespace cluster

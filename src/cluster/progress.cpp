/*
 * Stores run progress through the model's update methods and logs any standard exception they
 * throw, so that the runs can call these functions even from their own catch blocks.
 */
#include "cluster/progress.h"

#include <exception>

#include "util/log.h"

namespace cluster {

// The record is taken by value, so the update works on a copy and the caller's record keeps its
// fields.
void StoreStatus(db::Pool& pool, models::Cluster c, const std::string& stage,
                 const std::string& status) {
  try {
    c.UpdateStatusById(pool, stage, status);
  } catch (const std::exception& e) {
    LOG_ERROR("更新集群状态失败", c.Id, e.what());
  }
}

void StoreJoinStatus(db::Pool& pool, models::Cluster c, const std::string& join_status) {
  try {
    c.UpdateJoinStatusById(pool, join_status);
  } catch (const std::exception& e) {
    LOG_ERROR("更新集群状态失败", c.Id, e.what());
  }
}

void StoreError(db::Pool& pool, models::Cluster c, const std::string& error,
                const std::string& info) {
  try {
    c.UpdateErrorById(pool, error, info);
  } catch (const std::exception& e) {
    LOG_ERROR("更新集群状态失败", c.Id, e.what());
  }
}

}  // namespace cluster

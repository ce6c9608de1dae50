#include "cluster/progress.h"

#include <exception>

#include "util/log.h"

namespace cluster {

void StoreStatus(models::Cluster c, const std::string& stage, const std::string& status) {
  try {
    c.UpdateStatusById(stage, status);
  } catch (const std::exception& e) {
    LOG_ERROR("更新集群状态失败", c.Id, e.what());
  }
}

void StoreJoinStatus(models::Cluster c, const std::string& join_status) {
  try {
    c.UpdateJoinStatusById(join_status);
  } catch (const std::exception& e) {
    LOG_ERROR("更新集群状态失败", c.Id, e.what());
  }
}

void StoreError(models::Cluster c, const std::string& error, const std::string& info) {
  try {
    c.UpdateErrorById(error, info);
  } catch (const std::exception& e) {
    LOG_ERROR("更新集群状态失败", c.Id, e.what());
  }
}

}  // namespace cluster

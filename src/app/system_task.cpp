/*
 * Puts the rpm-ostree version poll on the caller's runner, then starts that runner. The task's
 * lambda holds `services` by reference, so each run reads the pool, configuration and cluster
 * client through that object.
 */
#include "app/system_task.h"

#include "nodeops/rpm_ostree.h"
#include "util/log.h"

namespace app {

void StartSystemTasks(util::TaskRunner& runner, const controllers::Services& services) {
  LOG_INFO("开始执行系统级别的定时任务");
  LOG_INFO(
      "注意!定时任务要求当前节点能ssh登录每个k8s worker(保证网络畅通和ssh登录权限正确)，"
      "否则无法获取os-rpmtree版本");
  runner.AddTask(kRpmOstreeTaskKey,
                 {kRpmOstreeTaskName, util::CronSchedule::Parse(kRpmOstreeSchedule),
                  [&services](std::stop_token stop) {
                    nodeops::GetOSRpmostreeVersion(*services.pool, services.config,
                                                   services.k8s_client_set, stop);
                  }});
  runner.Start();
}

}  // namespace app

/*
 * Owns the process's task runner and ties the OS version poll to start-up and shutdown.
 */
#include "controllers/system_task.h"

#include "nodeops/rpm_ostree.h"
#include "util/log.h"
#include "web/globals.h"

namespace controllers {

util::TaskRunner& SystemTasks() {
  // Built on the first call and shared by every later one.
  static util::TaskRunner runner;
  return runner;
}

void InitSystemTasks() {
  LOG_INFO("开始执行系统级别的定时任务");
  LOG_INFO(
      "注意!定时任务要求当前节点能ssh登录每个k8s worker(保证网络畅通和ssh登录权限正确)，"
      "否则无法获取os-rpmtree版本");
  SystemTasks().AddTask(
      kRpmOstreeTaskKey,
      {kRpmOstreeTaskName, util::CronSchedule::Parse(kRpmOstreeSchedule), [](std::stop_token stop) {
         // Reads the global client set at each run, not at registration.
         nodeops::GetOSRpmostreeVersion(web::G().k8s_client_set, stop);
       }});
  SystemTasks().Start();
}

void StopSystemTasks() { SystemTasks().Stop(); }

}  // namespace controllers

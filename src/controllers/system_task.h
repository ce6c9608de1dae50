// The server's scheduled system tasks: the hourly OS image version poll of every node
// (registered under "generateWarning", schedule "0 */60 * * * *": minute 0 of each hour).
#pragma once

#include "util/cron.h"

namespace controllers {

inline constexpr const char* kRpmOstreeTaskName = "Update all node's rpm-ostree version";
inline constexpr const char* kRpmOstreeTaskKey = "generateWarning";
inline constexpr const char* kRpmOstreeSchedule = "0 */60 * * * *";

// The process-wide task runner.
util::TaskRunner& SystemTasks();

// Start-up step: logs the two notices, registers the tasks and starts the runner. The poll
// uses the start-up cluster client.
void InitSystemTasks();
// Shutdown: stops the tasks (in reverse order), waiting for a run in progress.
void StopSystemTasks();

}  // namespace controllers

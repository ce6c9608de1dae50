// The server's scheduled system tasks: the hourly OS image version poll of every node
// (registered under "generateWarning", schedule "0 */60 * * * *": minute 0 of each hour).
#pragma once

#include <memory>

#include "controllers/console_controller.h"
#include "util/cron.h"

namespace app {

inline constexpr const char* kRpmOstreeTaskName = "Update all node's rpm-ostree version";
inline constexpr const char* kRpmOstreeTaskKey = "generateWarning";
inline constexpr const char* kRpmOstreeSchedule = "0 */60 * * * *";

// Start-up step: logs the two notices, registers the tasks on `runner` and starts it. The
// poll uses the services' start-up cluster client (null when there is none), configuration
// and pool; `services` must outlive the runner's tasks. Stopping the runner stops the tasks
// (in reverse order), waiting for a run in progress.
void StartSystemTasks(util::TaskRunner& runner, const controllers::Services& services);

}  // namespace app

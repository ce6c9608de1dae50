// What the workload views (deployments, daemon sets, stateful sets, jobs) compute alike over
// the pods of one controller: the images of its pod template, its pods counted by phase, and
// its share of a list's status count.
#pragma once

#include <string>
#include <vector>

#include "kube/types/core.h"
#include "resource/common/status.h"
#include "resource/event/event.h"

namespace resource {

// The image of each container, in template order; empty when there is none.
std::vector<std::string> ContainerImages(const std::vector<kube::Container>& containers);

// Adds the pods to the phase counters of `info`, by phase exactly ("Running", "Pending",
// "Failed", "Succeeded"); a pod in any other phase counts in none.
void CountPodPhases(const std::vector<const kube::Pod*>& pods, PodInfo& info);

// Counts one controller in `status`: failed when its pods have a warning, else pending
// when one of them is pending, else running.
void CountControllerStatus(const std::vector<const kube::Pod*>& pods, const PodWarnings& warnings,
                           ResourceStatus& status);

}  // namespace resource

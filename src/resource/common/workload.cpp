/*
 * Reduces the pods of one controller to what workload views show: phase counts, a summary and one
 * status bucket. Both the summary and the status count go through CountPodPhases, so a change to
 * its phase matching alters both.
 */
#include "resource/common/workload.h"

namespace resource {

std::vector<std::string> ContainerImages(const std::vector<kube::Container>& containers) {
  std::vector<std::string> out;
  out.reserve(containers.size());
  for (const kube::Container& c : containers) out.push_back(c.image);
  return out;
}

void CountPodPhases(const std::vector<const kube::Pod*>& pods, PodInfo& info) {
  for (const kube::Pod* pod : pods) {
    const std::string& phase = pod->status.phase;
    if (phase == "Running") {
      ++info.running;
    } else if (phase == "Pending") {
      ++info.pending;
    } else if (phase == "Failed") {
      ++info.failed;
    } else if (phase == "Succeeded") {
      ++info.succeeded;
    }
  }
}

PodInfo NewPodInfo(int32_t current, std::optional<int32_t> desired,
                   const std::vector<const kube::Pod*>& pods, std::vector<Event> warnings) {
  PodInfo info;
  info.current = current;
  info.desired = desired;
  CountPodPhases(pods, info);
  info.warnings = std::move(warnings);
  return info;
}

void CountControllerStatus(const std::vector<const kube::Pod*>& pods, const PodWarnings& warnings,
                           ResourceStatus& status) {
  PodInfo info;
  CountPodPhases(pods, info);
  // The order decides the bucket: two running pods, one pending pod and a warning add one to
  // failed only, and without the warning one to pending only. With neither, even a controller
  // without pods counts as running.
  if (warnings.Any(pods)) {
    ++status.failed;
  } else if (info.pending > 0) {
    ++status.pending;
  } else {
    ++status.running;
  }
}

}  // namespace resource

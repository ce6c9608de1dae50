// The container names of one pod, for the pod terminal's check.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kube/client.h"

namespace resource::pod {

struct PodContainerList {
  std::vector<std::string> containers;  // spec.containers in order (no init containers)
};

// Gets the pod; throws kube::StatusError (the get's error) on failure.
PodContainerList GetPodContainers(const kube::Client& client, std::string_view ns,
                                  std::string_view name);

}  // namespace resource::pod

// The container names of one pod, for the pod terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "kube/client.h"

namespace resource {

struct PodContainerList {
  std::vector<std::string> containers;  // spec.containers[].name, in order; init ones excluded
};

constexpr auto JsonFields(json::Tag<PodContainerList>) {
  using T = PodContainerList;
  return json::Fields{
      json::Field("containers", &T::containers),
  };
}

// Throws the get's kube::StatusError (a 404 for a pod that does not exist).
PodContainerList GetPodContainers(const kube::Client& client, std::string_view ns,
                                  std::string_view name);

}  // namespace resource

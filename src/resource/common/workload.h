// What the workload views (deployments, daemon sets, stateful sets, jobs) compute alike over
// the pods of one controller: the images of its pod template, its pods counted by phase, its
// share of a list's status count, and the summary record built from those.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "kube/types/core.h"
#include "resource/common/status.h"
#include "resource/common/view_meta.h"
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

// CountControllerStatus over every controller given, each with the pods `pods_of` gives it.
template <class Object, class PodsOf>
ResourceStatus CountControllersStatus(const std::vector<Object>& controllers, PodsOf&& pods_of,
                                      const PodWarnings& warnings) {
  ResourceStatus status;
  for (const Object& c : controllers) CountControllerStatus(pods_of(c), warnings, status);
  return status;
}

// The pods of one controller as its summary shows them: `current` and `desired` as the
// controller reports them, the pods counted by phase (CountPodPhases), and `warnings`.
PodInfo NewPodInfo(int32_t current, std::optional<int32_t> desired,
                   const std::vector<const kube::Pod*>& pods, std::vector<Event> warnings);

// The summary of a workload whose record has nothing of its own (daemon sets, stateful sets).
struct WorkloadSummary {
  ViewObjectMeta object_meta;
  TypeMeta type_meta;
  PodInfo pod_info;
  std::vector<std::string> container_images;       // of the pod template; null when none
  std::vector<std::string> init_container_images;  // null when none
};

constexpr auto JsonFields(json::Tag<WorkloadSummary>) {
  using T = WorkloadSummary;
  return json::Fields{
      json::Field("objectMeta", &T::object_meta),
      json::Field("typeMeta", &T::type_meta),
      json::Field("podInfo", &T::pod_info),
      json::Field("containerImages", &T::container_images, json::kNullIfEmpty),
      json::Field("initContainerImages", &T::init_container_images, json::kNullIfEmpty),
  };
}

// The members every workload summary record has, filled from the controller: its metadata,
// `kind`, `pods` in the member `pod_info` names (the records differ in its JSON name), and
// the images of its pod template.
template <class Record, class Object>
Record NewWorkloadSummary(const Object& controller, std::string_view kind,
                          PodInfo Record::*pod_info, PodInfo pods) {
  Record out;
  out.object_meta = NewObjectMeta(controller.metadata);
  out.type_meta = NewTypeMeta(kind);
  out.*pod_info = std::move(pods);
  out.container_images = ContainerImages(controller.spec.template_.spec.containers);
  out.init_container_images = ContainerImages(controller.spec.template_.spec.init_containers);
  return out;
}

}  // namespace resource

// Pods as every view shows them: a display status computed from the phase, the init
// containers and the container states; the restart count; the node; the images; the
// warnings that explain why a pod is not well; its latest CPU and memory usage. Pod lists
// add cumulative metrics and, for the cluster overview, counts of pods by state.
//
// ToPodList is the entry point of the pod lists of the controller views: they fetch and
// select their pods and hand them here with the events (GetPodsEvents).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "integration/metric/api.h"
#include "integration/metric/metric_fields.h"
#include "json/record.h"
#include "kube/client.h"
#include "kube/types/core.h"
#include "resource/common/errors.h"
#include "resource/common/event.h"
#include "resource/common/object_cell.h"
#include "resource/common/resource_channels.h"
#include "resource/common/status.h"
#include "resource/common/view_meta.h"
#include "resource/dataselect/cell.h"
#include "resource/dataselect/namespace_query.h"
#include "resource/dataselect/query.h"

namespace resource {

// A pod as the selection engine sees it: "name", "namespace", "creationTimestamp" and
// "status" (the display status). Metrics by kind "pod", namespace, name and UID. The pod
// must outlive the cell.
class PodCell : public MetricObjectCell<kube::Pod> {
 public:
  using ObjectCell::ObjectCell;
  std::optional<dataselect::ComparableValue> GetProperty(std::string_view name) const override;
  metric::ResourceSelector GetResourceSelector() const override;
};

struct PodMetrics {
  std::optional<uint64_t> cpu_usage;  // the last "cpu/usage_rate" point; null when none
  std::optional<uint64_t> memory_usage;
  std::optional<std::vector<metric::MetricPoint>> cpu_usage_history;
  std::optional<std::vector<metric::MetricPoint>> memory_usage_history;
};

constexpr auto JsonFields(json::Tag<PodMetrics>) {
  using T = PodMetrics;
  return json::Fields{
      json::Field("cpuUsage", &T::cpu_usage),
      json::Field("memoryUsage", &T::memory_usage),
      json::Field("cpuUsageHistory", &T::cpu_usage_history),
      json::Field("memoryUsageHistory", &T::memory_usage_history),
  };
}

struct Pod {
  ViewObjectMeta object_meta;
  TypeMeta type_meta;
  std::string status;  // the display status
  int32_t restart_count = 0;
  std::optional<PodMetrics> metrics;  // null when no metric of the pod arrived
  std::vector<Event> warnings;
  std::string node_name;
  std::vector<std::string> container_images;  // spec.containers[].image; null when none
};

constexpr auto JsonFields(json::Tag<Pod>) {
  using T = Pod;
  return json::Fields{
      json::Field("objectMeta", &T::object_meta),
      json::Field("typeMeta", &T::type_meta),
      json::Field("status", &T::status),
      json::Field("restartCount", &T::restart_count),
      json::Field("metrics", &T::metrics),
      json::Field("warnings", &T::warnings),
      json::Field("nodeName", &T::node_name),
      json::Field("containerImages", &T::container_images, json::kNullIfEmpty),
  };
}

struct PodList {
  ListMeta list_meta;
  std::optional<std::vector<metric::Metric>> cumulative_metrics;
  ResourceStatus status;  // counts by state phase; zero unless built from channels
  std::vector<Pod> pods;
  std::optional<NonCriticalErrors> errors = NonCriticalErrors{};  // null only where unfetched
};

constexpr auto JsonFields(json::Tag<PodList>) {
  using T = PodList;
  return json::Fields{
      json::Field("listMeta", &T::list_meta),
      json::Field("cumulativeMetrics", &T::cumulative_metrics),
      json::Field("status", &T::status),
      json::Field("pods", &T::pods),
      json::Field("errors", &T::errors),
  };
}

// Total 0, cumulative metrics null, no pods, no errors. Never modified.
const PodList& EmptyPodList();

// Pod UID -> its metrics.
using MetricsByPod = std::unordered_map<std::string, PodMetrics>;

// The short status a pod is shown with: "Running", "Init: 1/3", "Init:Error",
// "CrashLoopBackOff", "ExitCode: 137", "Terminating", ...
std::string getPodStatus(const kube::Pod& pod);

// The state a pod is counted under: "Running", "Pending", "Failed", "Succeeded", "Unknown"
// or "Terminating". `has_warnings`: whether GetPodsEventWarnings gives the pod any.
std::string_view getPodStatusPhase(const kube::Pod& pod, bool has_warnings);

// Counts of the pods by state phase, each pod's warnings taken from the whole event list;
// all zero without a list.
ResourceStatus getStatus(const kube::PodList* pods, const std::vector<kube::Event>& events);

// The metrics of each pod that the metric client delivers (none without a client or
// without metric names in the query).
MetricsByPod getMetricsPerPod(const std::vector<const kube::Pod*>& pods,
                              metric::MetricClient* metric_client,
                              const dataselect::DataSelectQuery& query);

Pod toPod(const kube::Pod& pod, const MetricsByPod& metrics, std::vector<Event> warnings);

// Filters, counts, sorts and pages the pods, with cumulative metrics over all filtered
// pods; "status" stays zero. `pods` and `events` must outlive the call only.
PodList ToPodList(const std::vector<const kube::Pod*>& pods, const std::vector<kube::Event>& events,
                  NonCriticalErrors errors, const dataselect::DataSelectQuery& query,
                  metric::MetricClient* metric_client);

// ToPodList over a controller's pods with the events about them, fetched here: a refused
// event fetch is added to `errors`, any other failure is thrown.
PodList ToPodListWithEvents(kube::Client& client, std::string_view ns,
                            const std::vector<const kube::Pod*>& pods, NonCriticalErrors errors,
                            const dataselect::DataSelectQuery& query,
                            metric::MetricClient* metric_client);

// Every pod of the queried namespaces with its state counts (the cluster overview).
PodList GetPodList(kube::Client& client, metric::MetricClient* metric_client,
                   const dataselect::NamespaceQuery& ns_query,
                   const dataselect::DataSelectQuery& query);
// The same over started fetches: a pod pair and an event pair.
PodList GetPodListFromChannels(ResourceChannelSet& channels,
                               const dataselect::DataSelectQuery& query,
                               metric::MetricClient* metric_client);

// Pointers to each item, for the functions above.
std::vector<const kube::Pod*> PodPointers(const std::vector<kube::Pod>& pods);

}  // namespace resource

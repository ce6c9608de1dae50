// Stateful sets: the list (one summary per stateful set with the counts of its pods, and a
// status count over all of them), the detail of one stateful set and its pods. A stateful
// set's pods are those whose controlling owner reference is the stateful set.
//
// Each view is a fetch (Get*) and a pure build over typed objects (Build*). Get* throw
// kube::StatusError (or the selector's error) with the API's text; non-critical errors are
// carried in the record's "errors".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integration/metric/api.h"
#include "integration/metric/metric_fields.h"
#include "json/record.h"
#include "kube/client.h"
#include "kube/types/apps.h"
#include "resource/common/errors.h"
#include "resource/common/object_cell.h"
#include "resource/common/object_ref.h"
#include "resource/common/resource_channels.h"
#include "resource/common/status.h"
#include "resource/common/view_meta.h"
#include "resource/common/workload.h"
#include "resource/dataselect/cell.h"
#include "resource/dataselect/namespace_query.h"
#include "resource/dataselect/query.h"
#include "resource/pod/pod.h"

namespace resource {

// A stateful set as the selection engine sees it: "name", "namespace",
// "creationTimestamp". Metrics by kind "statefulset", namespace, name and UID. The stateful
// set must outlive the cell.
class StatefulSetCell : public MetricObjectCell<kube::StatefulSet> {
 public:
  using ObjectCell::ObjectCell;
  metric::ResourceSelector GetResourceSelector() const override;
};

// The summary of one stateful set: kind "statefulset" (scalable); pod info current:
// status.replicas, desired: spec.replicas.
using StatefulSet = WorkloadSummary;

struct StatefulSetList {
  ListMeta list_meta;     // stateful sets left after the filter, before paging
  ResourceStatus status;  // over every fetched stateful set: running, pending, failed
  std::vector<StatefulSet> stateful_sets;  // the page
  std::vector<metric::Metric> cumulative_metrics;
  NonCriticalErrors errors;
};

constexpr auto JsonFields(json::Tag<StatefulSetList>) {
  using T = StatefulSetList;
  return json::Fields{
      json::Field("listMeta", &T::list_meta),
      json::Field("status", &T::status),
      json::Field("statefulSets", &T::stateful_sets),
      json::Field("cumulativeMetrics", &T::cumulative_metrics),
      json::Field("errors", &T::errors),
  };
}

struct StatefulSetDetail {
  StatefulSet stateful_set;  // its keys come first, at the top level
  NonCriticalErrors errors;
};

constexpr auto JsonFields(json::Tag<StatefulSetDetail>) {
  using T = StatefulSetDetail;
  return json::Fields{
      json::Inline(&T::stateful_set),
      json::Field("errors", &T::errors),
  };
}

inline constexpr std::string_view kResourceKindStatefulSet = "statefulset";

// The list from fetched objects: the stateful sets filtered, counted, sorted and paged by
// `query` (cumulative metrics over the filtered ones; none without a metric client); each
// of the page summed up over the pods it controls and their warnings; the status counts
// every stateful set given.
StatefulSetList BuildStatefulSetList(const std::vector<kube::StatefulSet>& stateful_sets,
                                     const std::vector<kube::Pod>& pods,
                                     const std::vector<kube::Event>& events,
                                     NonCriticalErrors errors,
                                     const dataselect::DataSelectQuery& query,
                                     metric::MetricClient* metric_client);

// The detail from the stateful set and the pods it controls (nullptr when they could not
// be read: phase counters 0). No events are read for the detail, so "warnings" is empty.
StatefulSetDetail BuildStatefulSetDetail(const kube::StatefulSet& stateful_set,
                                         const std::vector<const kube::Pod*>* pods,
                                         NonCriticalErrors errors);

// Fetches stateful sets, pods and events of the queried namespaces side by side.
StatefulSetList GetStatefulSetList(kube::Client& client, const dataselect::NamespaceQuery& ns_query,
                                   const dataselect::DataSelectQuery& query,
                                   metric::MetricClient* metric_client);
// The same over started fetches: stateful set, pod and event pairs.
StatefulSetList GetStatefulSetListFromChannels(ResourceChannelSet& channels,
                                               const dataselect::DataSelectQuery& query,
                                               metric::MetricClient* metric_client);

// One stateful set (the API's not-found error when there is none) with its pods counted;
// the metric client is not used. A refused pod list leaves the counters 0 and its error in
// "errors".
StatefulSetDetail GetStatefulSetDetail(kube::Client& client, metric::MetricClient* metric_client,
                                       std::string_view ns, std::string_view name);

// The pods the stateful set controls, as a pod list.
PodList GetStatefulSetPods(kube::Client& client, metric::MetricClient* metric_client,
                           const dataselect::DataSelectQuery& query, ObjectRef stateful_set);

}  // namespace resource

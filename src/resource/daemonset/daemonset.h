// Daemon sets: the list (one summary per daemon set with the counts of its pods, and a
// status count over all of them), the detail of one daemon set, its pods, and the services
// that select it. A daemon set's pods are those whose controlling owner reference is the
// daemon set; its pod view further asks only for the pods its selector selects.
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
#include "kube/types/sorted_map.h"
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

// A daemon set as the selection engine sees it: "name", "namespace", "creationTimestamp".
// Metrics by kind "daemonset", namespace, name and UID. The daemon set must outlive the
// cell.
class DaemonSetCell : public MetricObjectCell<kube::DaemonSet> {
 public:
  using ObjectCell::ObjectCell;
  metric::ResourceSelector GetResourceSelector() const override;
};

// The summary of one daemon set: kind "daemonset" (neither scalable nor restartable); pod
// info current: status.currentNumberScheduled, desired: status.desiredNumberScheduled.
using DaemonSet = WorkloadSummary;

struct DaemonSetList {
  ListMeta list_meta;                  // daemon sets left after the filter, before paging
  std::vector<DaemonSet> daemon_sets;  // the page
  std::vector<metric::Metric> cumulative_metrics;
  ResourceStatus status;  // over every fetched daemon set: running, pending, failed
  NonCriticalErrors errors;
};

constexpr auto JsonFields(json::Tag<DaemonSetList>) {
  using T = DaemonSetList;
  return json::Fields{
      json::Field("listMeta", &T::list_meta),
      json::Field("daemonSets", &T::daemon_sets),
      json::Field("cumulativeMetrics", &T::cumulative_metrics),
      json::Field("status", &T::status),
      json::Field("errors", &T::errors),
  };
}

// A label selector in the Kubernetes form, members left out when empty as the API does.
struct LabelSelectorRequirement {
  std::string key;
  std::string op;
  std::vector<std::string> values;
};

constexpr auto JsonFields(json::Tag<LabelSelectorRequirement>) {
  using T = LabelSelectorRequirement;
  return json::Fields{
      json::Field("key", &T::key),
      json::Field("operator", &T::op),
      json::Field("values", &T::values, json::kOmitEmpty),
  };
}

struct LabelSelector {
  kube::StringMap match_labels;
  std::vector<LabelSelectorRequirement> match_expressions;
};

constexpr auto JsonFields(json::Tag<LabelSelector>) {
  using T = LabelSelector;
  return json::Fields{
      json::Field("matchLabels", &T::match_labels, json::kOmitEmpty),
      json::Field("matchExpressions", &T::match_expressions, json::kOmitEmpty),
  };
}

struct DaemonSetDetail {
  DaemonSet daemon_set;                         // its keys come first, at the top level
  std::optional<LabelSelector> label_selector;  // spec.selector; left out when absent
  NonCriticalErrors errors;                     // always []: every fetch error fails the detail
};

constexpr auto JsonFields(json::Tag<DaemonSetDetail>) {
  using T = DaemonSetDetail;
  return json::Fields{
      json::Inline(&T::daemon_set),
      json::Field("labelSelector", &T::label_selector, json::kOmitEmpty),
      json::Field("errors", &T::errors),
  };
}

inline constexpr std::string_view kResourceKindDaemonSet = "daemonset";

// The list from fetched objects: the daemon sets filtered, counted, sorted and paged by
// `query` (cumulative metrics over the filtered ones; none without a metric client); each
// of the page summed up over the pods it controls and their warnings; the status counts
// every daemon set given.
DaemonSetList BuildDaemonSetList(const std::vector<kube::DaemonSet>& daemon_sets,
                                 const std::vector<kube::Pod>& pods,
                                 const std::vector<kube::Event>& events, NonCriticalErrors errors,
                                 const dataselect::DataSelectQuery& query,
                                 metric::MetricClient* metric_client);

// The detail from the daemon set and the fetched pods and events of its namespace.
DaemonSetDetail BuildDaemonSetDetail(const kube::DaemonSet& daemon_set,
                                     const std::vector<kube::Pod>& pods,
                                     const std::vector<kube::Event>& events);

// The services whose selector is not empty and is part of the daemon set's matchLabels
// (every key with the same value), among those of namespace `ns`, in input order.
std::vector<kube::Service> FilterDaemonSetServices(const kube::DaemonSet& daemon_set,
                                                   const std::vector<kube::Service>& services,
                                                   std::string_view ns);

// Fetches daemon sets, pods and events of the queried namespaces side by side.
DaemonSetList GetDaemonSetList(kube::Client& client, const dataselect::NamespaceQuery& ns_query,
                               const dataselect::DataSelectQuery& query,
                               metric::MetricClient* metric_client);
// The same over started fetches: daemon set, pod and event pairs.
DaemonSetList GetDaemonSetListFromChannels(ResourceChannelSet& channels,
                                           const dataselect::DataSelectQuery& query,
                                           metric::MetricClient* metric_client);

// One daemon set (the API's not-found error when there is none) with the pods and events
// of its namespace; any error of those fetches fails the detail, whatever its code. The
// metric client is not used.
DaemonSetDetail GetDaemonSetDetail(kube::Client& client, metric::MetricClient* metric_client,
                                   std::string_view ns, std::string_view name);

// The pods that the daemon set's selector selects and that it controls, as a pod list.
PodList GetDaemonSetPods(kube::Client& client, metric::MetricClient* metric_client,
                         const dataselect::DataSelectQuery& query, ObjectRef daemon_set);

}  // namespace resource

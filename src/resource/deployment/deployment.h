// Deployments: the list (one summary per deployment, with the counts of its pods, and a
// status count over all fetched deployments), the detail of one deployment and its pods.
// The model of the workload views: daemon sets, stateful sets and jobs follow its shape.
//
// Each view is a fetch (Get*) and a pure build over typed objects (Build*), so the build
// can be fed tables of objects in tests, or a cache later. Get* throw kube::StatusError
// (or the selector's error) with the API's text; non-critical errors are carried in the
// record's "errors".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integration/metric/api.h"
#include "integration/metric/metric_fields.h"
#include "json/record.h"
#include "kube/client.h"
#include "kube/types/apps.h"
#include "kube/types/codec.h"
#include "resource/common/errors.h"
#include "resource/common/object_cell.h"
#include "resource/common/resource_channels.h"
#include "resource/common/status.h"
#include "resource/common/view_meta.h"
#include "resource/dataselect/cell.h"
#include "resource/dataselect/namespace_query.h"
#include "resource/dataselect/query.h"
#include "resource/pod/pod.h"

namespace resource {

// A deployment as the selection engine sees it: "name", "namespace", "creationTimestamp".
// Metrics by kind "deployment", namespace, name, UID and its matchLabels. The deployment
// must outlive the cell.
class DeploymentCell : public MetricObjectCell<kube::Deployment> {
 public:
  using ObjectCell::ObjectCell;
  metric::ResourceSelector GetResourceSelector() const override;
};

// The summary of one deployment.
struct Deployment {
  ViewObjectMeta object_meta;
  TypeMeta type_meta;
  PodInfo pods;
  std::vector<std::string> container_images;       // of the pod template; null when none
  std::vector<std::string> init_container_images;  // null when none
};

constexpr auto JsonFields(json::Tag<Deployment>) {
  using T = Deployment;
  return json::Fields{
      json::Field("objectMeta", &T::object_meta),
      json::Field("typeMeta", &T::type_meta),
      json::Field("pods", &T::pods),
      json::Field("containerImages", &T::container_images, json::kNullIfEmpty),
      json::Field("initContainerImages", &T::init_container_images, json::kNullIfEmpty),
  };
}

struct DeploymentList {
  ListMeta list_meta;  // deployments left after the filter, before paging
  std::vector<metric::Metric> cumulative_metrics;
  ResourceStatus status;                // over every fetched deployment: running, pending, failed
  std::vector<Deployment> deployments;  // the page
  NonCriticalErrors errors;
};

constexpr auto JsonFields(json::Tag<DeploymentList>) {
  using T = DeploymentList;
  return json::Fields{
      json::Field("listMeta", &T::list_meta),
      json::Field("cumulativeMetrics", &T::cumulative_metrics),
      json::Field("status", &T::status),
      json::Field("deployments", &T::deployments),
      json::Field("errors", &T::errors),
  };
}

struct StatusInfo {
  int32_t replicas = 0;
  int32_t updated = 0;
  int32_t available = 0;
  int32_t unavailable = 0;
};

constexpr auto JsonFields(json::Tag<StatusInfo>) {
  using T = StatusInfo;
  return json::Fields{
      json::Field("replicas", &T::replicas),
      json::Field("updated", &T::updated),
      json::Field("available", &T::available),
      json::Field("unavailable", &T::unavailable),
  };
}

struct RollingUpdateStrategy {
  std::optional<kube::IntOrString> max_surge;  // a number or a percentage; null when unset
  std::optional<kube::IntOrString> max_unavailable;
};

constexpr auto JsonFields(json::Tag<RollingUpdateStrategy>) {
  using T = RollingUpdateStrategy;
  return json::Fields{
      json::Field("maxSurge", &T::max_surge),
      json::Field("maxUnavailable", &T::max_unavailable),
  };
}

struct DeploymentDetail {
  Deployment deployment;     // its keys come first, at the top level
  kube::StringMap selector;  // spec.selector.matchLabels; null when empty
  StatusInfo status_info;
  std::vector<Condition> conditions;
  std::string strategy;  // spec.strategy.type
  int32_t min_ready_seconds = 0;
  std::optional<RollingUpdateStrategy> rolling_update_strategy;  // left out when unset
  std::optional<int32_t> revision_history_limit;                 // null when unset
  NonCriticalErrors errors;
};

constexpr auto JsonFields(json::Tag<DeploymentDetail>) {
  using T = DeploymentDetail;
  return json::Fields{
      json::Inline(&T::deployment),
      json::Field("selector", &T::selector, json::kNullIfEmpty),
      json::Field("statusInfo", &T::status_info),
      json::Field("conditions", &T::conditions),
      json::Field("strategy", &T::strategy),
      json::Field("minReadySeconds", &T::min_ready_seconds),
      json::Field("rollingUpdateStrategy", &T::rolling_update_strategy, json::kOmitEmpty),
      json::Field("revisionHistoryLimit", &T::revision_history_limit),
      json::Field("errors", &T::errors),
  };
}

// The list from fetched objects: the deployments are filtered, counted, sorted and paged by
// `query`, with cumulative metrics over the filtered ones (none without a metric client);
// each of the page is summed up over its replica sets, pods and events; the status counts
// every deployment given.
DeploymentList BuildDeploymentList(const std::vector<kube::Deployment>& deployments,
                                   const std::vector<kube::ReplicaSet>& replica_sets,
                                   const std::vector<kube::Pod>& pods,
                                   const std::vector<kube::Event>& events, NonCriticalErrors errors,
                                   const dataselect::DataSelectQuery& query,
                                   metric::MetricClient* metric_client);

// The detail from the deployment and the fetched replica sets, pods and events.
DeploymentDetail BuildDeploymentDetail(const kube::Deployment& deployment,
                                       const std::vector<kube::ReplicaSet>& replica_sets,
                                       const std::vector<kube::Pod>& pods,
                                       const std::vector<kube::Event>& events,
                                       NonCriticalErrors errors);

// Fetches deployments, pods, events and replica sets of the queried namespaces side by side.
DeploymentList GetDeploymentList(kube::Client& client, const dataselect::NamespaceQuery& ns_query,
                                 const dataselect::DataSelectQuery& query,
                                 metric::MetricClient* metric_client);
// The same over started fetches: deployment, pod, event and replica set pairs.
DeploymentList GetDeploymentListFromChannels(ResourceChannelSet& channels,
                                             const dataselect::DataSelectQuery& query,
                                             metric::MetricClient* metric_client);

// One deployment (the API's not-found error when there is none) with the replica sets and
// pods its selector selects and the events of its namespace.
DeploymentDetail GetDeploymentDetail(kube::Client& client, std::string_view ns,
                                     std::string_view name);

// The pods of one deployment (through its replica sets) as a pod list. A failed pod fetch
// fails the view, whatever its code.
PodList GetDeploymentPods(kube::Client& client, metric::MetricClient* metric_client,
                          const dataselect::DataSelectQuery& query, std::string_view ns,
                          std::string_view name);

}  // namespace resource

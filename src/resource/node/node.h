// Nodes: the list (each node with its readiness and the CPU, memory and pod figures its
// running pods request and limit, against what the node can allocate), the list with the
// OS image versions the hourly poll stored, the detail of one node, and its pods.
//
// Each view is a fetch (Get*) and a pure build over typed objects (Build*). Get* throw
// kube::StatusError (or the selector's error) with the API's text; non-critical errors
// (403, 401) are carried in the record's "errors". A null metric client leaves every metric
// list empty and never fails a view.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integration/metric/api.h"
#include "integration/metric/metric_fields.h"
#include "json/record.h"
#include "kube/client.h"
#include "kube/types/codec.h"
#include "kube/types/core.h"
#include "resource/common/errors.h"
#include "resource/common/event.h"
#include "resource/common/object_cell.h"
#include "resource/common/status.h"
#include "resource/common/view_meta.h"
#include "resource/dataselect/cell.h"
#include "resource/dataselect/query.h"
#include "resource/pod/pod.h"

namespace resource {

inline constexpr std::string_view kResourceKindNode = "node";

// A node as the selection engine sees it: "name", "namespace" (always empty) and
// "creationTimestamp". Metrics by kind "node", name and UID. The node must outlive the cell.
class NodeCell : public MetricObjectCell<kube::Node> {
 public:
  using ObjectCell::ObjectCell;
  metric::ResourceSelector GetResourceSelector() const override;
};

// Totals over the node's pods that have neither succeeded nor failed. CPU in millicores,
// memory in bytes; fractions are percentages of the node's allocatable amount (of its pod
// capacity for pods), 0 when that is 0.
struct NodeAllocatedResources {
  int64_t cpu_requests = 0;
  double cpu_requests_fraction = 0;
  int64_t cpu_limits = 0;
  double cpu_limits_fraction = 0;
  int64_t cpu_capacity = 0;
  int64_t memory_requests = 0;
  double memory_requests_fraction = 0;
  int64_t memory_limits = 0;
  double memory_limits_fraction = 0;
  int64_t memory_capacity = 0;
  int32_t allocated_pods = 0;
  int64_t pod_capacity = 0;
  double pod_fraction = 0;
};

constexpr auto JsonFields(json::Tag<NodeAllocatedResources>) {
  using T = NodeAllocatedResources;
  return json::Fields{
      json::Field("cpuRequests", &T::cpu_requests),
      json::Field("cpuRequestsFraction", &T::cpu_requests_fraction),
      json::Field("cpuLimits", &T::cpu_limits),
      json::Field("cpuLimitsFraction", &T::cpu_limits_fraction),
      json::Field("cpuCapacity", &T::cpu_capacity),
      json::Field("memoryRequests", &T::memory_requests),
      json::Field("memoryRequestsFraction", &T::memory_requests_fraction),
      json::Field("memoryLimits", &T::memory_limits),
      json::Field("memoryLimitsFraction", &T::memory_limits_fraction),
      json::Field("memoryCapacity", &T::memory_capacity),
      json::Field("allocatedPods", &T::allocated_pods),
      json::Field("podCapacity", &T::pod_capacity),
      json::Field("podFraction", &T::pod_fraction),
  };
}

// One listed node.
struct Node {
  ViewObjectMeta object_meta;
  TypeMeta type_meta;
  std::string ready;  // status of the first "Ready" condition; "Unknown" when there is none
  NodeAllocatedResources allocated_resources;
};

constexpr auto JsonFields(json::Tag<Node>) {
  using T = Node;
  return json::Fields{
      json::Field("objectMeta", &T::object_meta),
      json::Field("typeMeta", &T::type_meta),
      json::Field("ready", &T::ready),
      json::Field("allocatedResources", &T::allocated_resources),
  };
}

struct NodeList {
  ListMeta list_meta;       // nodes left after the filter, before paging
  std::vector<Node> nodes;  // the page
  std::vector<metric::Metric> cumulative_metrics;
  NonCriticalErrors errors;
};

constexpr auto JsonFields(json::Tag<NodeList>) {
  using T = NodeList;
  return json::Fields{
      json::Field("listMeta", &T::list_meta),
      json::Field("nodes", &T::nodes),
      json::Field("cumulativeMetrics", &T::cumulative_metrics),
      json::Field("errors", &T::errors),
  };
}

// A listed node as the node endpoint answers it: with the stored OS image version.
struct Mynode {
  Node node;  // its keys at this level
  std::string rpm_ostree_version;
};

constexpr auto JsonFields(json::Tag<Mynode>) {
  using T = Mynode;
  return json::Fields{
      json::Inline(&T::node),
      json::Field("RpmOStreeVersion", &T::rpm_ostree_version),
  };
}

struct MyNodeList {
  ListMeta list_meta;
  std::vector<Mynode> nodes;
  std::vector<metric::Metric> cumulative_metrics;
  NonCriticalErrors errors;
};

constexpr auto JsonFields(json::Tag<MyNodeList>) {
  using T = MyNodeList;
  return json::Fields{
      json::Field("listMeta", &T::list_meta),
      json::Field("nodes", &T::nodes),
      json::Field("cumulativeMetrics", &T::cumulative_metrics),
      json::Field("errors", &T::errors),
  };
}

struct NodeDetail {
  Node node;  // its keys at the top level; "ready" is always empty here
  std::string phase;
  std::string pod_cidr;
  std::string provider_id;
  bool unschedulable = false;
  std::string node_info_json;                 // status.nodeInfo as the API sent it
  std::vector<Condition> conditions;          // null when none
  std::vector<std::string> container_images;  // every name of every image; null when none
  PodList pod_list;
  EventList event_list;
  std::vector<metric::Metric> metrics;
  std::string taints_json;     // spec.taints as sent; left out when there are none
  std::string addresses_json;  // status.addresses as sent; left out when there are none
  NonCriticalErrors errors;
};

constexpr auto JsonFields(json::Tag<NodeDetail>) {
  using T = NodeDetail;
  return json::Fields{
      json::Inline(&T::node),
      json::Field("phase", &T::phase),
      json::Field("podCIDR", &T::pod_cidr),
      json::Field("providerID", &T::provider_id),
      json::Field("unschedulable", &T::unschedulable),
      json::Field("nodeInfo", &T::node_info_json, json::kRaw),
      json::Field("conditions", &T::conditions, json::kNullIfEmpty),
      json::Field("containerImages", &T::container_images, json::kNullIfEmpty),
      json::Field("podList", &T::pod_list),
      json::Field("eventList", &T::event_list),
      json::Field("metrics", &T::metrics),
      json::Field("taints", &T::taints_json, json::kRaw | json::kOmitEmpty),
      json::Field("addresses", &T::addresses_json, json::kRaw | json::kOmitEmpty),
      json::Field("errors", &T::errors),
  };
}

// A pod's total requests and limits by resource name.
struct PodResources {
  kube::ResourceList requests;
  kube::ResourceList limits;
};

// Adds every resource of `more` into `list`.
void addResourceList(kube::ResourceList& list, const kube::ResourceList& more);
// Raises every resource of `list` to that of `other` where `other`'s is larger or `list`
// lacks it.
void maxResourceList(kube::ResourceList& list, const kube::ResourceList& other);

// The containers' sums, each resource raised to the largest single init container's, plus
// the pod overhead (into limits only where a non-zero limit of that resource is set).
PodResources PodRequestsAndLimits(const kube::Pod& pod);

// The figures of `node` over `pods`, which must be its pods that have neither succeeded
// nor failed.
NodeAllocatedResources getNodeAllocatedResources(const kube::Node& node,
                                                 const std::vector<const kube::Pod*>& pods);

// The status of the node's first "Ready" condition, "Unknown" when it has none.
std::string NodeReady(const kube::Node& node);

Node toNode(const kube::Node& node, const std::vector<const kube::Pod*>& pods);

// The pods of one node that count towards its allocated resources; throws when they cannot
// be had. The list build calls it for each node of the page, in page order.
using NodePodsFetch = std::function<std::vector<kube::Pod>(const kube::Node&)>;

// The list from fetched nodes: filtered, counted, sorted and paged by `query`, cumulative
// metrics over the filtered nodes; the pods of each node of the page from `pods_of` (a
// failure is logged and the node is shown with no pods).
NodeList BuildNodeList(const std::vector<kube::Node>& nodes, NonCriticalErrors errors,
                       const dataselect::DataSelectQuery& query,
                       metric::MetricClient* metric_client, const NodePodsFetch& pods_of);

// A stored OS image version of a host.
struct StoredOsVersion {
  std::string host_name;
  std::string version;
};

// The list with each node's stored version: that of the last record whose host name is the
// node's name exactly (letter case counts), "" when none is.
MyNodeList toMyNodeList(NodeList list, const std::vector<StoredOsVersion>& stored);

// The detail from the node, its pods that count, its pod and event lists and its metrics.
NodeDetail BuildNodeDetail(const kube::Node& node, const std::vector<const kube::Pod*>& pods,
                           PodList pod_list, EventList event_list,
                           std::vector<metric::Metric> metrics, NonCriticalErrors errors);

// Every pod bound to the node that has neither succeeded nor failed, in all namespaces.
kube::PodList getNodePods(kube::Client& client, const kube::Node& node);

// Every node; per node of the page one pod list call.
NodeList GetNodeList(kube::Client& client, const dataselect::DataSelectQuery& query,
                     metric::MetricClient* metric_client);

// One node (the API's not-found error when there is none) with its pods, events, allocated
// resources and metrics; the pod and event lists are paged by `query`.
NodeDetail GetNodeDetail(kube::Client& client, metric::MetricClient* metric_client,
                         std::string_view name, const dataselect::DataSelectQuery& query);

// The node's pods that have neither succeeded nor failed, as a pod list with their warnings.
PodList GetNodePods(kube::Client& client, metric::MetricClient* metric_client,
                    const dataselect::DataSelectQuery& query, std::string_view name);

}  // namespace resource

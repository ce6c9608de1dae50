/*
 * Computes what the pods on a node request and may use, and builds the node list, the node detail
 * and the node's pod list around those figures. A pod's containers are first reduced to one set of
 * requests and limits, these are summed over the node's pods, and the sums are set against the
 * node's own amounts. Fetching functions gather objects and tolerable errors, then hand them to
 * builders that work on typed objects. Pods travel as pointers into a fetched list, so that list
 * must stay alive and unchanged until the view is built.
 */
#include "resource/node/node.h"

#include <exception>
#include <unordered_map>
#include <utility>

#include "client/errors.h"
#include "kube/kinds.h"
#include "kube/selector.h"
#include "resource/common/select_page.h"
#include "resource/dataselect/dataselect.h"
#include "resource/event/event.h"
#include "util/log.h"

namespace resource {

namespace {

// Percent of `part` in `whole`, 0 when `whole` is not positive.
double Fraction(int64_t part, int64_t whole) {
  if (whole <= 0) return 0;
  // The casts come before the division, as integer division would turn 250 of 1000 into 0 instead
  // of 25. The result isn't capped, so limits beyond the node's amount give more than 100.
  return static_cast<double>(part) / static_cast<double>(whole) * 100;
}

// The pod list of a node's pods with their warnings: the events about them (all
// namespaces), whose errors come before `errors` of the pod fetch.
PodList NodePodList(kube::Client& client, metric::MetricClient* metric_client,
                    const dataselect::DataSelectQuery& query,
                    const std::vector<const kube::Pod*>& pods, NonCriticalErrors pod_errors) {
  NonCriticalErrors errors;
  std::vector<kube::Event> events;
  // If the events are refused, `events` stays empty and the pods are still listed, only without
  // warnings drawn from them.
  CollectNonCritical(errors, [&] { events = GetPodsEvents(client, "", pods); });
  for (kube::StatusError& e : pod_errors) errors.push_back(std::move(e));
  return ToPodList(pods, events, std::move(errors), query, metric_client);
}

}  // namespace

metric::ResourceSelector NodeCell::GetResourceSelector() const {
  return ObjectResourceSelector(object().metadata, kResourceKindNode);
}

void addResourceList(kube::ResourceList& list, const kube::ResourceList& more) {
  for (const auto& [name, quantity] : more) {
    // Find gives a pointer into `list`, so Add changes the stored quantity in place.
    if (kube::Quantity* have = list.Find(name)) {
      have->Add(quantity);
    } else {
      list.Set(name, quantity);
    }
  }
}

void maxResourceList(kube::ResourceList& list, const kube::ResourceList& other) {
  for (const auto& [name, quantity] : other) {
    const kube::Quantity* have = list.Find(name);
    // An equal or smaller quantity leaves the entry as it is, so calling this once per init
    // container yields the largest single value, not a sum.
    if (!have || have->Cmp(quantity) < 0) list.Set(name, quantity);
  }
}

PodResources PodRequestsAndLimits(const kube::Pod& pod) {
  PodResources out;
  // The three steps depend on their order. Containers asking 100m and 200m CPU sum to 300m, an
  // init container asking 500m raises that to 500m, and an overhead of 50m makes 550m. Taking the
  // init containers first would give 850m.
  for (const kube::Container& c : pod.spec.containers) {
    addResourceList(out.requests, c.resources.requests);
    addResourceList(out.limits, c.resources.limits);
  }
  // Init containers run one at a time before the others: the pod needs the most of any one.
  for (const kube::Container& c : pod.spec.init_containers) {
    maxResourceList(out.requests, c.resources.requests);
    maxResourceList(out.limits, c.resources.limits);
  }
  if (!pod.spec.overhead.empty()) {
    addResourceList(out.requests, pod.spec.overhead);
    // An unset limit means unlimited; overhead must not turn it into a small one.
    for (const auto& [name, quantity] : pod.spec.overhead) {
      // A resource with no limit entry, or with a zero one, is skipped, so overhead never creates
      // a limit here.
      kube::Quantity* limit = out.limits.Find(name);
      if (limit && !limit->IsZero()) limit->Add(quantity);
    }
  }
  return out;
}

NodeAllocatedResources getNodeAllocatedResources(const kube::Node& node,
                                                 const std::vector<const kube::Pod*>& pods) {
  kube::ResourceList requests;
  kube::ResourceList limits;
  for (const kube::Pod* pod : pods) {
    // Each pod is reduced on its own before summing, because the init container maximum applies
    // within one pod and not across the node.
    PodResources r = PodRequestsAndLimits(*pod);
    addResourceList(requests, r.requests);
    addResourceList(limits, r.limits);
  }
  const kube::ResourceList& allocatable = node.status.allocatable;
  const kube::Quantity cpu_capacity = allocatable.Get("cpu");
  const kube::Quantity memory_capacity = allocatable.Get("memory");

  NodeAllocatedResources out;
  // CPU is counted in thousandths of a core: 500m requested on a node with 2 allocatable cores is
  // 500 of 2000, a fraction of 25.
  out.cpu_requests = requests.Get("cpu").MilliValue();
  out.cpu_limits = limits.Get("cpu").MilliValue();
  out.cpu_capacity = cpu_capacity.MilliValue();
  out.cpu_requests_fraction = Fraction(out.cpu_requests, out.cpu_capacity);
  out.cpu_limits_fraction = Fraction(out.cpu_limits, out.cpu_capacity);

  out.memory_requests = requests.Get("memory").Value();
  out.memory_limits = limits.Get("memory").Value();
  out.memory_capacity = memory_capacity.Value();
  // Millibytes give the same ratio as bytes; they are what the figures have always used.
  const int64_t memory_base = memory_capacity.MilliValue();
  out.memory_requests_fraction = Fraction(requests.Get("memory").MilliValue(), memory_base);
  out.memory_limits_fraction = Fraction(limits.Get("memory").MilliValue(), memory_base);

  // Every pod passed in is counted, whatever its phase, so the caller must already have dropped
  // the finished ones. Pod capacity comes from the node's capacity, not from allocatable as CPU
  // and memory do.
  out.allocated_pods = static_cast<int32_t>(pods.size());
  out.pod_capacity = node.status.capacity.Get("pods").Value();
  out.pod_fraction = Fraction(out.allocated_pods, out.pod_capacity);
  return out;
}

std::string NodeReady(const kube::Node& node) {
  for (const kube::Condition& c : node.status.conditions) {
    // The status text is passed on unchanged, so a condition whose own status is "Unknown" looks
    // the same as a missing one.
    if (c.type == "Ready") return c.status;
  }
  return "Unknown";
}

Node toNode(const kube::Node& node, const std::vector<const kube::Pod*>& pods) {
  Node out;
  out.object_meta = NewObjectMeta(node.metadata);
  out.type_meta = NewTypeMeta(kResourceKindNode);
  out.ready = NodeReady(node);
  out.allocated_resources = getNodeAllocatedResources(node, pods);
  return out;
}

NodeList BuildNodeList(const std::vector<kube::Node>& nodes, NonCriticalErrors errors,
                       const dataselect::DataSelectQuery& query,
                       metric::MetricClient* metric_client, const NodePodsFetch& pods_of) {
  Page<Node> page = SelectPageWithMetrics<NodeCell>(
      nodes, query, metric::NoResourceCache, metric_client, [&](const kube::Node& node) {
        std::vector<kube::Pod> pods;
        try {
          pods = pods_of(node);
        } catch (const std::exception& e) {
          logs::Stderrf("Couldn't get pods of {} node: {}\n", node.metadata.name, e.what());
        }
        // The pointers refer to the local `pods`, which is enough because the returned node holds
        // computed numbers and no pointers.
        return toNode(node, PodPointers(pods));
      });
  NodeList list;
  list.list_meta = page.list_meta;
  list.nodes = std::move(page.items);
  list.cumulative_metrics = std::move(page.cumulative_metrics);
  list.errors = std::move(errors);
  return list;
}

MyNodeList toMyNodeList(NodeList list, const std::vector<StoredOsVersion>& stored) {
  std::unordered_map<std::string_view, std::string_view> version_of;
  // The map holds views into `stored`, which outlives it. Assigning instead of plain inserting is
  // what lets a later record for the same host win.
  for (const StoredOsVersion& s : stored) version_of.insert_or_assign(s.host_name, s.version);

  MyNodeList out;
  out.list_meta = list.list_meta;
  out.nodes.reserve(list.nodes.size());
  for (Node& node : list.nodes) {
    // The lookup must come before the node is moved into the result, since it reads the node's
    // name.
    auto found = version_of.find(node.object_meta.name);
    std::string version = found == version_of.end() ? "" : std::string(found->second);
    out.nodes.push_back({std::move(node), std::move(version)});
  }
  out.cumulative_metrics = std::move(list.cumulative_metrics);
  out.errors = std::move(list.errors);
  return out;
}

NodeDetail BuildNodeDetail(const kube::Node& node, const std::vector<const kube::Pod*>& pods,
                           PodList pod_list, EventList event_list,
                           std::vector<metric::Metric> metrics, NonCriticalErrors errors) {
  NodeDetail detail;
  // The figures cover all of `pods`, while `pod_list` arrives already filtered and paged, so the
  // two counts can differ.
  detail.node = toNode(node, pods);
  detail.node.ready.clear();  // the detail shows the conditions instead
  detail.phase = node.status.phase;
  detail.pod_cidr = node.spec.pod_cidr;
  detail.provider_id = node.spec.provider_id;
  detail.unschedulable = node.spec.unschedulable;
  detail.node_info_json = node.status.node_info_json;
  detail.conditions = NewConditions(node.status.conditions);
  for (const kube::ContainerImage& image : node.status.images) {
    detail.container_images.insert(detail.container_images.end(), image.names.begin(),
                                   image.names.end());
  }
  detail.pod_list = std::move(pod_list);
  detail.event_list = std::move(event_list);
  detail.metrics = std::move(metrics);
  // An empty list is left out as an absent one is.
  if (!node.spec.taints.empty()) detail.taints_json = node.spec.taints_json;
  if (!node.status.addresses.empty()) detail.addresses_json = node.status.addresses_json;
  detail.errors = std::move(errors);
  return detail;
}

kube::PodList getNodePods(kube::Client& client, const kube::Node& node) {
  // Built from terms rather than parsed from text, so that no character of the name can
  // add or change a term.
  kube::fields::Selector selector({{"spec.nodeName", node.metadata.name, false},
                                   {"status.phase", "Succeeded", true},
                                   {"status.phase", "Failed", true}});
  return kube::ListObjects<kube::Pod>(client, "", {"", selector.String()});
}

NodeList GetNodeList(kube::Client& client, const dataselect::DataSelectQuery& query,
                     metric::MetricClient* metric_client) {
  NonCriticalErrors errors;
  kube::NodeList nodes;
  // A collected error leaves `nodes` empty, so no pod lists are requested and the result is an
  // empty page with the error.
  CollectNonCritical(
      errors, [&] { nodes = kube::ListObjects<kube::Node>(client, "", kube::ListEverything()); });
  return BuildNodeList(nodes.items, std::move(errors), query, metric_client,
                       [&](const kube::Node& node) { return getNodePods(client, node).items; });
}

NodeDetail GetNodeDetail(kube::Client& client, metric::MetricClient* metric_client,
                         std::string_view name, const dataselect::DataSelectQuery& query) {
  logs::Stderrf("Getting details of {} node", name);
  kube::Node node = kube::GetObject<kube::Node>(client, "", name);

  // The selection runs over a single cell just to obtain its metric promises; the selected cells
  // are dropped. The cell refers to `node`, which must stay in place meanwhile.
  std::vector<NodeCell> cells{NodeCell(node)};
  metric::MetricPromises promises =
      dataselect::GenericDataSelectWithMetrics(cells, query, metric::NoResourceCache, metric_client)
          .cumulative_metrics;

  NonCriticalErrors errors;
  NonCriticalErrors pod_errors;
  kube::PodList pods;
  CollectNonCritical(pod_errors, [&] { pods = getNodePods(client, node); });
  // Copied, not moved, because the pod list takes `pod_errors` below. A refused pod fetch thus
  // shows both in the detail's errors and in the pod list's own.
  errors = pod_errors;
  // The pod list is built from the same pods: one fetch, and the figures and the list agree.
  std::vector<const kube::Pod*> pointers = PodPointers(pods.items);
  PodList pod_list = NodePodList(client, metric_client, query, pointers, std::move(pod_errors));
  EventList events = GetNodeEvents(client, query, node.metadata.name);
  return BuildNodeDetail(node, pointers, std::move(pod_list), std::move(events),
                         metric::GetMetrics(promises), std::move(errors));
}

PodList GetNodePods(kube::Client& client, metric::MetricClient* metric_client,
                    const dataselect::DataSelectQuery& query, std::string_view name) {
  // Reading the node first makes an unknown name fail with the API's error instead of giving an
  // empty pod list.
  kube::Node node = kube::GetObject<kube::Node>(client, "", name);
  NonCriticalErrors pod_errors;
  kube::PodList pods;
  CollectNonCritical(pod_errors, [&] { pods = getNodePods(client, node); });
  return NodePodList(client, metric_client, query, PodPointers(pods.items), std::move(pod_errors));
}

}  // namespace resource

#include "resource/daemonset/daemonset.h"

#include "kube/kinds.h"
#include "kube/selector.h"
#include "resource/common/controller_ref.h"
#include "resource/common/workload.h"
#include "resource/dataselect/dataselect.h"
#include "resource/event/event.h"
#include "util/log.h"

namespace resource {

namespace {

DaemonSet toDaemonSet(const kube::DaemonSet& d, const std::vector<const kube::Pod*>& pods,
                      const PodWarnings& warnings) {
  DaemonSet out;
  out.object_meta = NewObjectMeta(d.metadata);
  out.type_meta = NewTypeMeta(kResourceKindDaemonSet);
  out.pod_info.current = d.status.current_number_scheduled;
  out.pod_info.desired = d.status.desired_number_scheduled;
  CountPodPhases(pods, out.pod_info);
  out.pod_info.warnings = warnings.Of(pods);
  out.container_images = ContainerImages(d.spec.template_.spec.containers);
  out.init_container_images = ContainerImages(d.spec.template_.spec.init_containers);
  return out;
}

ResourceStatus getStatus(const std::vector<kube::DaemonSet>& daemon_sets,
                         const ControlledBy<kube::Pod>& pods_by_owner,
                         const PodWarnings& warnings) {
  ResourceStatus status;
  for (const kube::DaemonSet& d : daemon_sets) {
    CountControllerStatus(pods_by_owner.Of(d.metadata.uid), warnings, status);
  }
  return status;
}

LabelSelector ToLabelSelector(const kube::LabelSelector& s) {
  LabelSelector out;
  out.match_labels = s.match_labels;
  for (const kube::LabelSelectorRequirement& r : s.match_expressions) {
    out.match_expressions.push_back({r.key, r.op, r.values});
  }
  return out;
}

// The pods of the daemon set's namespace that its selector selects (an invalid selector
// throws); the caller keeps those the daemon set controls.
std::vector<kube::Pod> getRawDaemonSetPods(kube::Client& client, const kube::DaemonSet& d) {
  const kube::LabelSelector* selector = d.spec.selector ? &*d.spec.selector : nullptr;
  kube::ListOptions options = {kube::LabelSelectorAsSelector(selector).String(), ""};
  return kube::ListObjects<kube::Pod>(client, d.metadata.namespace_, options).items;
}

}  // namespace

std::optional<dataselect::ComparableValue> DaemonSetCell::GetProperty(std::string_view name) const {
  using dataselect::StdComparableString;
  const kube::ObjectMeta& m = daemon_set_->metadata;
  if (name == dataselect::kNameProperty) return StdComparableString::Borrowed(m.name);
  if (name == dataselect::kNamespaceProperty) return StdComparableString::Borrowed(m.namespace_);
  if (name == dataselect::kCreationTimestampProperty) {
    return dataselect::StdComparableTime::FromUnix(m.creation_timestamp.Unix());
  }
  return std::nullopt;
}

metric::ResourceSelector DaemonSetCell::GetResourceSelector() const {
  const kube::ObjectMeta& m = daemon_set_->metadata;
  return {m.namespace_, std::string(kResourceKindDaemonSet), m.name, {}, m.uid};
}

DaemonSetList BuildDaemonSetList(const std::vector<kube::DaemonSet>& daemon_sets,
                                 const std::vector<kube::Pod>& pods,
                                 const std::vector<kube::Event>& events, NonCriticalErrors errors,
                                 const dataselect::DataSelectQuery& query,
                                 metric::MetricClient* metric_client) {
  std::vector<DaemonSetCell> cells(daemon_sets.begin(), daemon_sets.end());
  dataselect::Selection<DaemonSetCell> selected = dataselect::GenericDataSelectWithFilterAndMetrics(
      cells, query, metric::CachedResources{pods}, metric_client);
  const ControlledBy<kube::Pod> pods_by_owner(pods);
  const PodWarnings warnings(events);
  DaemonSetList list;
  list.list_meta.total_items = selected.filtered_count;
  list.daemon_sets.reserve(selected.cells.size());
  for (const DaemonSetCell* cell : selected.cells) {
    const kube::DaemonSet& d = cell->daemon_set();
    list.daemon_sets.push_back(toDaemonSet(d, pods_by_owner.Of(d.metadata.uid), warnings));
  }
  list.cumulative_metrics = metric::GetMetrics(selected.cumulative_metrics);
  list.status = getStatus(daemon_sets, pods_by_owner, warnings);
  list.errors = std::move(errors);
  return list;
}

DaemonSetDetail BuildDaemonSetDetail(const kube::DaemonSet& daemon_set,
                                     const std::vector<kube::Pod>& pods,
                                     const std::vector<kube::Event>& events) {
  DaemonSetDetail detail;
  detail.daemon_set = toDaemonSet(daemon_set, FilterPodsByControllerRef(daemon_set.metadata, pods),
                                  PodWarnings(events));
  if (daemon_set.spec.selector) detail.label_selector = ToLabelSelector(*daemon_set.spec.selector);
  return detail;
}

std::vector<kube::Service> FilterDaemonSetServices(const kube::DaemonSet& daemon_set,
                                                   const std::vector<kube::Service>& services,
                                                   std::string_view ns) {
  static const kube::StringMap kNoLabels;
  const kube::StringMap& labels =
      daemon_set.spec.selector ? daemon_set.spec.selector->match_labels : kNoLabels;
  std::vector<kube::Service> out;
  for (const kube::Service& service : services) {
    if (service.metadata.namespace_ != ns || service.spec.selector.empty()) continue;
    bool all = true;
    for (const auto& [key, value] : service.spec.selector) {
      const std::string* have = labels.Find(key);
      if (!have || *have != value) {
        all = false;
        break;
      }
    }
    if (all) out.push_back(service);
  }
  return out;
}

DaemonSetList GetDaemonSetList(kube::Client& client, const dataselect::NamespaceQuery& ns_query,
                               const dataselect::DataSelectQuery& query,
                               metric::MetricClient* metric_client) {
  ResourceChannelSet channels;
  channels.daemon_set_list = GetDaemonSetListChannel(client, ns_query, 1);
  channels.pod_list = GetPodListChannelWithOptions(client, ns_query, kube::ListEverything(), 1);
  channels.event_list = GetEventListChannelWithOptions(client, ns_query, kube::ListEverything(), 1);
  return GetDaemonSetListFromChannels(channels, query, metric_client);
}

DaemonSetList GetDaemonSetListFromChannels(ResourceChannelSet& channels,
                                           const dataselect::DataSelectQuery& query,
                                           metric::MetricClient* metric_client) {
  NonCriticalErrors errors;
  auto daemon_sets = ReadList(*channels.daemon_set_list, errors);
  auto pods = ReadList(*channels.pod_list, errors);
  auto events = ReadList(*channels.event_list, errors);
  return BuildDaemonSetList(daemon_sets->items, pods->items, events->items, std::move(errors),
                            query, metric_client);
}

DaemonSetDetail GetDaemonSetDetail(kube::Client& client, metric::MetricClient*, std::string_view ns,
                                   std::string_view name) {
  logs::Stderrf("Getting details of {} daemon set in {} namespace", name, ns);
  kube::DaemonSet d = kube::GetObject<kube::DaemonSet>(client, ns, name);
  dataselect::NamespaceQuery in_ns = dataselect::NewNamespaceQuery({d.metadata.namespace_});
  ResourceChannelSet channels;
  channels.event_list = GetEventListChannelWithOptions(client, in_ns, kube::ListEverything(), 1);
  channels.pod_list = GetPodListChannelWithOptions(client, in_ns, kube::ListEverything(), 1);
  std::shared_ptr<kube::EventList> events = channels.event_list->List();
  if (std::exception_ptr error = channels.event_list->Error()) std::rethrow_exception(error);
  std::shared_ptr<kube::PodList> pods = channels.pod_list->List();
  if (std::exception_ptr error = channels.pod_list->Error()) std::rethrow_exception(error);
  return BuildDaemonSetDetail(d, pods->items, events->items);
}

PodList GetDaemonSetPods(kube::Client& client, metric::MetricClient* metric_client,
                         const dataselect::DataSelectQuery& query, std::string_view name,
                         std::string_view ns) {
  logs::Stderrf("Getting replication controller {} pods in namespace {}", name, ns);
  kube::DaemonSet d = kube::GetObject<kube::DaemonSet>(client, ns, name);
  std::vector<kube::Pod> pods = getRawDaemonSetPods(client, d);
  std::vector<const kube::Pod*> owned = FilterPodsByControllerRef(d.metadata, pods);

  return ToPodListWithEvents(client, ns, owned, {}, query, metric_client);
}

}  // namespace resource

#include "resource/statefulset/statefulset.h"

#include "client/errors.h"
#include "kube/kinds.h"
#include "resource/common/controller_ref.h"
#include "resource/common/workload.h"
#include "resource/dataselect/dataselect.h"
#include "resource/event/event.h"
#include "util/log.h"

namespace resource {

namespace {

StatefulSet toStatefulSet(const kube::StatefulSet& s, const std::vector<const kube::Pod*>& pods,
                          std::vector<Event> warnings) {
  StatefulSet out;
  out.object_meta = NewObjectMeta(s.metadata);
  out.type_meta = NewTypeMeta(kResourceKindStatefulSet);
  out.pod_info.current = s.status.replicas;
  out.pod_info.desired = s.spec.replicas;
  CountPodPhases(pods, out.pod_info);
  out.pod_info.warnings = std::move(warnings);
  out.container_images = ContainerImages(s.spec.template_.spec.containers);
  out.init_container_images = ContainerImages(s.spec.template_.spec.init_containers);
  return out;
}

ResourceStatus getStatus(const std::vector<kube::StatefulSet>& stateful_sets,
                         const ControlledBy<kube::Pod>& pods_by_owner,
                         const PodWarnings& warnings) {
  ResourceStatus status;
  for (const kube::StatefulSet& s : stateful_sets) {
    CountControllerStatus(pods_by_owner.Of(s.metadata.uid), warnings, status);
  }
  return status;
}

// Every pod of the stateful set's namespace; the callers keep those it controls.
std::vector<kube::Pod> ListNamespacePods(kube::Client& client, const kube::StatefulSet& s) {
  return kube::ListObjects<kube::Pod>(client, s.metadata.namespace_, kube::ListEverything()).items;
}

}  // namespace

std::optional<dataselect::ComparableValue> StatefulSetCell::GetProperty(
    std::string_view name) const {
  using dataselect::StdComparableString;
  const kube::ObjectMeta& m = stateful_set_->metadata;
  if (name == dataselect::kNameProperty) return StdComparableString::Borrowed(m.name);
  if (name == dataselect::kNamespaceProperty) return StdComparableString::Borrowed(m.namespace_);
  if (name == dataselect::kCreationTimestampProperty) {
    return dataselect::StdComparableTime::FromUnix(m.creation_timestamp.Unix());
  }
  return std::nullopt;
}

metric::ResourceSelector StatefulSetCell::GetResourceSelector() const {
  const kube::ObjectMeta& m = stateful_set_->metadata;
  return {m.namespace_, std::string(kResourceKindStatefulSet), m.name, {}, m.uid};
}

StatefulSetList BuildStatefulSetList(const std::vector<kube::StatefulSet>& stateful_sets,
                                     const std::vector<kube::Pod>& pods,
                                     const std::vector<kube::Event>& events,
                                     NonCriticalErrors errors,
                                     const dataselect::DataSelectQuery& query,
                                     metric::MetricClient* metric_client) {
  std::vector<StatefulSetCell> cells(stateful_sets.begin(), stateful_sets.end());
  dataselect::Selection<StatefulSetCell> selected =
      dataselect::GenericDataSelectWithFilterAndMetrics(cells, query, metric::CachedResources{pods},
                                                        metric_client);
  const ControlledBy<kube::Pod> pods_by_owner(pods);
  const PodWarnings warnings(events);
  StatefulSetList list;
  list.list_meta.total_items = selected.filtered_count;
  list.stateful_sets.reserve(selected.cells.size());
  for (const StatefulSetCell* cell : selected.cells) {
    const kube::StatefulSet& s = cell->stateful_set();
    const std::vector<const kube::Pod*>& owned = pods_by_owner.Of(s.metadata.uid);
    list.stateful_sets.push_back(toStatefulSet(s, owned, warnings.Of(owned)));
  }
  list.cumulative_metrics = metric::GetMetrics(selected.cumulative_metrics);
  list.status = getStatus(stateful_sets, pods_by_owner, warnings);
  list.errors = std::move(errors);
  return list;
}

StatefulSetDetail BuildStatefulSetDetail(const kube::StatefulSet& stateful_set,
                                         const std::vector<const kube::Pod*>* pods,
                                         NonCriticalErrors errors) {
  StatefulSetDetail detail;
  detail.stateful_set =
      toStatefulSet(stateful_set, pods ? *pods : std::vector<const kube::Pod*>{}, {});
  detail.errors = std::move(errors);
  return detail;
}

StatefulSetList GetStatefulSetList(kube::Client& client, const dataselect::NamespaceQuery& ns_query,
                                   const dataselect::DataSelectQuery& query,
                                   metric::MetricClient* metric_client) {
  logs::Stderr("Getting list of all pet sets in the cluster");
  ResourceChannelSet channels;
  channels.stateful_set_list = GetStatefulSetListChannel(client, ns_query, 1);
  channels.pod_list = GetPodListChannelWithOptions(client, ns_query, kube::ListEverything(), 1);
  channels.event_list = GetEventListChannelWithOptions(client, ns_query, kube::ListEverything(), 1);
  return GetStatefulSetListFromChannels(channels, query, metric_client);
}

StatefulSetList GetStatefulSetListFromChannels(ResourceChannelSet& channels,
                                               const dataselect::DataSelectQuery& query,
                                               metric::MetricClient* metric_client) {
  NonCriticalErrors errors;
  auto stateful_sets = ReadList(*channels.stateful_set_list, errors);
  auto pods = ReadList(*channels.pod_list, errors);
  auto events = ReadList(*channels.event_list, errors);
  return BuildStatefulSetList(stateful_sets->items, pods->items, events->items, std::move(errors),
                              query, metric_client);
}

StatefulSetDetail GetStatefulSetDetail(kube::Client& client, metric::MetricClient*,
                                       std::string_view ns, std::string_view name) {
  logs::Stderrf("Getting details of {} statefulset in {} namespace", name, ns);
  kube::StatefulSet s = kube::GetObject<kube::StatefulSet>(client, ns, name);
  std::vector<kube::Pod> pods;
  std::exception_ptr pods_error;
  try {
    pods = ListNamespacePods(client, s);
  } catch (...) {
    pods_error = std::current_exception();
  }
  auto [errors, critical] = client::AppendError(pods_error, {});
  if (critical) std::rethrow_exception(critical);
  if (pods_error) return BuildStatefulSetDetail(s, nullptr, std::move(errors));
  std::vector<const kube::Pod*> owned = FilterPodsByControllerRef(s.metadata, pods);
  return BuildStatefulSetDetail(s, &owned, std::move(errors));
}

PodList GetStatefulSetPods(kube::Client& client, metric::MetricClient* metric_client,
                           const dataselect::DataSelectQuery& query, std::string_view name,
                           std::string_view ns) {
  logs::Stderrf("Getting replication controller {} pods in namespace {}", name, ns);
  kube::StatefulSet s = kube::GetObject<kube::StatefulSet>(client, ns, name);
  std::vector<kube::Pod> pods = ListNamespacePods(client, s);
  std::vector<const kube::Pod*> owned = FilterPodsByControllerRef(s.metadata, pods);

  return ToPodListWithEvents(client, ns, owned, {}, query, metric_client);
}

}  // namespace resource

/*
 * Builds the stateful set views by joining three kinds of objects: stateful sets, their pods and
 * the events that warn about those pods. The list starts its three fetches first, reads them into
 * one error collection and passes plain vectors to a build function that makes no requests. The
 * detail and the pod view fetch one stateful set, then list its whole namespace and keep the pods
 * it controls. Pods are passed around as pointers, so the vector that holds them must outlive each
 * build call.
 */
#include "resource/statefulset/statefulset.h"

#include "client/errors.h"
#include "kube/kinds.h"
#include "resource/common/controller_ref.h"
#include "resource/common/select_page.h"
#include "resource/common/workload.h"
#include "resource/dataselect/dataselect.h"
#include "resource/event/event.h"
#include "util/log.h"

namespace resource {

namespace {

// The replica numbers come from the object itself and the pods feed only the phase counters. With
// status.replicas 2, spec.replicas 3 and no pods given, the summary still shows 2 current and 3
// desired.
StatefulSet toStatefulSet(const kube::StatefulSet& s, const std::vector<const kube::Pod*>& pods,
                          std::vector<Event> warnings) {
  return NewWorkloadSummary(
      s, kResourceKindStatefulSet, &StatefulSet::pod_info,
      NewPodInfo(s.status.replicas, s.spec.replicas, pods, std::move(warnings)));
}

// Every pod of the stateful set's namespace; the callers keep those it controls.
std::vector<kube::Pod> ListNamespacePods(kube::Client& client, const kube::StatefulSet& s) {
  return kube::ListObjects<kube::Pod>(client, s.metadata.namespace_, kube::ListEverything()).items;
}

}  // namespace

metric::ResourceSelector StatefulSetCell::GetResourceSelector() const {
  return ObjectResourceSelector(object().metadata, kResourceKindStatefulSet);
}

StatefulSetList BuildStatefulSetList(const std::vector<kube::StatefulSet>& stateful_sets,
                                     const std::vector<kube::Pod>& pods,
                                     const std::vector<kube::Event>& events,
                                     NonCriticalErrors errors,
                                     const dataselect::DataSelectQuery& query,
                                     metric::MetricClient* metric_client) {
  // Groups the pods by controlling owner once, so that each stateful set is a lookup and not
  // another scan of all pods. The key is the UID: a stateful set deleted and created again under
  // the same name has a new one and does not inherit the old pods.
  const ControlledBy<kube::Pod> pods_by_owner(pods);
  const PodWarnings warnings(events);
  // The return type is spelled out because a plain lambda would return a copy of the vector. The
  // reference stays valid as long as pods_by_owner does.
  auto pods_of = [&](const kube::StatefulSet& s) -> const std::vector<const kube::Pod*>& {
    return pods_by_owner.Of(s.metadata.uid);
  };
  // The pods already fetched are handed on for the metrics as well.
  Page<StatefulSet> page = SelectPageWithMetrics<StatefulSetCell>(
      stateful_sets, query, metric::CachedResources{pods}, metric_client,
      [&](const kube::StatefulSet& s) {
        const std::vector<const kube::Pod*>& owned = pods_of(s);
        return toStatefulSet(s, owned, warnings.Of(owned));
      });
  StatefulSetList list;
  list.list_meta = page.list_meta;
  list.stateful_sets = std::move(page.items);
  list.cumulative_metrics = std::move(page.cumulative_metrics);
  // Counts over the input, not over the page: if 12 stateful sets were fetched and the filter
  // leaves 3, the status still covers all 12.
  list.status = CountControllersStatus(stateful_sets, pods_of, warnings);
  list.errors = std::move(errors);
  return list;
}

StatefulSetDetail BuildStatefulSetDetail(const kube::StatefulSet& stateful_set,
                                         const std::vector<const kube::Pod*>* pods,
                                         NonCriticalErrors errors) {
  StatefulSetDetail detail;
  // A null pointer is treated as an empty vector, so unread pods and no pods give the same
  // counters; only the errors tell the two apart.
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
  // All three channels must be set before the call below, which dereferences each of them.
  channels.stateful_set_list = GetStatefulSetListChannel(client, ns_query, 1);
  channels.pod_list = GetPodListChannelWithOptions(client, ns_query, kube::ListEverything(), 1);
  channels.event_list = GetEventListChannelWithOptions(client, ns_query, kube::ListEverything(), 1);
  return GetStatefulSetListFromChannels(channels, query, metric_client);
}

StatefulSetList GetStatefulSetListFromChannels(ResourceChannelSet& channels,
                                               const dataselect::DataSelectQuery& query,
                                               metric::MetricClient* metric_client) {
  NonCriticalErrors errors;
  // The three reads share one collection, so non-critical errors of several fetches can appear
  // together in the list.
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
  NonCriticalErrors errors;
  // False means the error was non-critical and has been stored in errors; any other error leaves
  // this method as an exception.
  if (!CollectNonCritical(errors, [&] { pods = ListNamespacePods(client, s); })) {
    return BuildStatefulSetDetail(s, nullptr, std::move(errors));
  }
  // The result points into pods, which therefore has to live until the detail is built.
  std::vector<const kube::Pod*> owned = FilterPodsByControllerRef(s.metadata, pods);
  return BuildStatefulSetDetail(s, &owned, std::move(errors));
}

PodList GetStatefulSetPods(kube::Client& client, metric::MetricClient* metric_client,
                           const dataselect::DataSelectQuery& query, ObjectRef stateful_set) {
  const auto [ns, name] = stateful_set;
  logs::Stderrf("Getting replication controller {} pods in namespace {}", name, ns);
  kube::StatefulSet s = kube::GetObject<kube::StatefulSet>(client, ns, name);
  // Not wrapped in CollectNonCritical, unlike in the detail: without pods this view has nothing to
  // show, so a failed list throws.
  std::vector<kube::Pod> pods = ListNamespacePods(client, s);
  std::vector<const kube::Pod*> owned = FilterPodsByControllerRef(s.metadata, pods);

  return ToPodListWithEvents(client, ns, owned, {}, query, metric_client);
}

}  // namespace resource

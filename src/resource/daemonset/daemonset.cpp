/*
 * Builds the daemon set views by joining daemon sets with their pods and events. The list and the
 * detail start their fetches together, read them, and pass typed objects to build functions that
 * make no API calls of their own for this join. Pods are tied to a daemon set by controller
 * reference, and both views make the summary with the same conversion. Many steps pass pointers to
 * pods instead of copies, so the fetched pod lists must stay alive until the view is built.
 */
#include "resource/daemonset/daemonset.h"

#include "kube/kinds.h"
#include "kube/selector.h"
#include "resource/common/controller_ref.h"
#include "resource/common/select_page.h"
#include "resource/common/workload.h"
#include "resource/dataselect/dataselect.h"
#include "resource/event/event.h"
#include "util/log.h"

namespace resource {

namespace {

// The current and desired numbers come from the daemon set's status, while the phase counts come
// from the pods given, so they need not add up. With 3 current, 5 desired, two Running pods and
// one Failed pod, the summary shows 3, 5, running 2 and failed 1.
DaemonSet toDaemonSet(const kube::DaemonSet& d, const std::vector<const kube::Pod*>& pods,
                      const PodWarnings& warnings) {
  return NewWorkloadSummary(d, kResourceKindDaemonSet, &DaemonSet::pod_info,
                            NewPodInfo(d.status.current_number_scheduled,
                                       d.status.desired_number_scheduled, pods, warnings.Of(pods)));
}

// Copies the selector as written, without checking operators or values, and keeps the expressions
// in order.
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
  // The null pointer keeps an absent selector distinct from one that is present but empty.
  const kube::LabelSelector* selector = d.spec.selector ? &*d.spec.selector : nullptr;
  kube::ListOptions options = {kube::LabelSelectorAsSelector(selector).String(), ""};
  return kube::ListObjects<kube::Pod>(client, d.metadata.namespace_, options).items;
}

}  // namespace

metric::ResourceSelector DaemonSetCell::GetResourceSelector() const {
  return ObjectResourceSelector(object().metadata, kResourceKindDaemonSet);
}

DaemonSetList BuildDaemonSetList(const std::vector<kube::DaemonSet>& daemon_sets,
                                 const std::vector<kube::Pod>& pods,
                                 const std::vector<kube::Event>& events, NonCriticalErrors errors,
                                 const dataselect::DataSelectQuery& query,
                                 metric::MetricClient* metric_client) {
  // The owner index and the warnings are built once and shared by the page and the status count,
  // so the pod list is not searched anew for each daemon set.
  const ControlledBy<kube::Pod> pods_by_owner(pods);
  const PodWarnings warnings(events);
  // The explicit return type matters: without it the lambda would return a copy of the vector at
  // each call. The reference points into pods_by_owner, which must therefore outlive its use.
  auto pods_of = [&](const kube::DaemonSet& d) -> const std::vector<const kube::Pod*>& {
    return pods_by_owner.Of(d.metadata.uid);
  };
  Page<DaemonSet> page = SelectPageWithMetrics<DaemonSetCell>(
      daemon_sets, query, metric::CachedResources{pods}, metric_client,
      [&](const kube::DaemonSet& d) { return toDaemonSet(d, pods_of(d), warnings); });
  DaemonSetList list;
  list.list_meta = page.list_meta;
  list.daemon_sets = std::move(page.items);
  list.cumulative_metrics = std::move(page.cumulative_metrics);
  // Takes the full input, not the page, so filtering and paging leave the status unchanged. Using
  // the same pods_of keeps it in line with the summaries.
  list.status = CountControllersStatus(daemon_sets, pods_of, warnings);
  list.errors = std::move(errors);
  return list;
}

DaemonSetDetail BuildDaemonSetDetail(const kube::DaemonSet& daemon_set,
                                     const std::vector<kube::Pod>& pods,
                                     const std::vector<kube::Event>& events) {
  DaemonSetDetail detail;
  detail.daemon_set = toDaemonSet(daemon_set, FilterPodsByControllerRef(daemon_set.metadata, pods),
                                  PodWarnings(events));
  // Without a selector, label_selector keeps its default value.
  if (daemon_set.spec.selector) detail.label_selector = ToLabelSelector(*daemon_set.spec.selector);
  return detail;
}

// Keeps the services of `ns` whose whole selector is contained in the daemon set's match_labels;
// match_expressions play no part. With match_labels app=web and tier=log, a service selecting
// app=web is kept, while one selecting app=web and zone=a is dropped because zone is not found. A
// daemon set without a selector gets no services.
std::vector<kube::Service> FilterDaemonSetServices(const kube::DaemonSet& daemon_set,
                                                   const std::vector<kube::Service>& services,
                                                   std::string_view ns) {
  // Static so that the reference below can bind to a lasting empty map, with no copy in either
  // case.
  static const kube::StringMap kNoLabels;
  const kube::StringMap& labels =
      daemon_set.spec.selector ? daemon_set.spec.selector->match_labels : kNoLabels;
  std::vector<kube::Service> out;
  for (const kube::Service& service : services) {
    // A service with an empty selector must be skipped here: the loop below would have nothing to
    // compare and would leave `all` true, matching every daemon set.
    if (service.metadata.namespace_ != ns || service.spec.selector.empty()) continue;
    bool all = true;
    for (const auto& [key, value] : service.spec.selector) {
      const auto* have = labels.Find(key);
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
  // The reading function dereferences all three channels, so each must be set before the call.
  // They share one namespace query, so that the pods and events cover the same namespaces as the
  // daemon sets.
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
  // The three reads share one error list, which is moved into the result only after the last of
  // them.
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
  // The pods and events are looked up in the namespace the fetched object reports.
  dataselect::NamespaceQuery in_ns = dataselect::NewNamespaceQuery({d.metadata.namespace_});
  ResourceChannelSet channels;
  channels.event_list = GetEventListChannelWithOptions(client, in_ns, kube::ListEverything(), 1);
  channels.pod_list = GetPodListChannelWithOptions(client, in_ns, kube::ListEverything(), 1);
  // The detail's build step takes no error list, so these reads use the throwing variant instead
  // of collecting errors.
  std::shared_ptr<kube::EventList> events = ReadListOrThrow(*channels.event_list);
  std::shared_ptr<kube::PodList> pods = ReadListOrThrow(*channels.pod_list);
  return BuildDaemonSetDetail(d, pods->items, events->items);
}

PodList GetDaemonSetPods(kube::Client& client, metric::MetricClient* metric_client,
                         const dataselect::DataSelectQuery& query, ObjectRef daemon_set) {
  // The binding goes by position: the reference holds the namespace first and the name second.
  const auto [ns, name] = daemon_set;
  logs::Stderrf("Getting replication controller {} pods in namespace {}", name, ns);
  kube::DaemonSet d = kube::GetObject<kube::DaemonSet>(client, ns, name);
  std::vector<kube::Pod> pods = getRawDaemonSetPods(client, d);
  // The selector only narrows the fetch, and other controllers' pods can carry the same labels, so
  // the controller reference decides. The result points into `pods`, which must stay alive and
  // unchanged until the pod list is built.
  std::vector<const kube::Pod*> owned = FilterPodsByControllerRef(d.metadata, pods);

  return ToPodListWithEvents(client, ns, owned, {}, query, metric_client);
}

}  // namespace resource

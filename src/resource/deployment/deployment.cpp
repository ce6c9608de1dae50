/*
 * Serves the deployment list, one deployment's detail and its pods by joining deployments to
 * replica sets to pods through ownership. The Get functions start their fetches on a
 * ResourceChannelSet, read them back and hand plain vectors on. Both builders go through the same
 * look-up object and toDeployment, so a summary is made the same way in list and detail. Errors
 * tolerated while reading gather in one NonCriticalErrors, which is moved along into the result.
 */
#include "resource/deployment/deployment.h"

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

// The ownership and warning look-ups of one fetch, built once for all deployments.
struct Fetched {
  Fetched(const std::vector<kube::ReplicaSet>& replica_sets, const std::vector<kube::Pod>& pods,
          const std::vector<kube::Event>& events)
      : replica_sets_by_owner(replica_sets), pods_by_owner(pods), warnings(events) {}

  // Needs both indexes because a deployment's pods are controlled by its replica sets, not by the
  // deployment itself. The result holds pointers, so keep the pod vector and this object alive
  // while using it.
  std::vector<const kube::Pod*> PodsOf(const kube::Deployment& d) const {
    return DeploymentPods(d, replica_sets_by_owner, pods_by_owner);
  }

  ControlledBy<kube::ReplicaSet> replica_sets_by_owner;
  ControlledBy<kube::Pod> pods_by_owner;
  PodWarnings warnings;
};

// The pods are looked up once and serve twice: for the counts and to pick the warnings that
// concern them.
Deployment toDeployment(const kube::Deployment& d, const Fetched& fetched) {
  std::vector<const kube::Pod*> pods = fetched.PodsOf(d);
  return NewWorkloadSummary(
      d, kResourceKindDeployment, &Deployment::pods,
      NewPodInfo(d.status.replicas, d.spec.replicas, pods, fetched.warnings.Of(pods)));
}

}  // namespace

// A deployment without a selector yields an empty label map, as the unset optional must not be
// dereferenced.
metric::ResourceSelector DeploymentCell::GetResourceSelector() const {
  const kube::Deployment& d = object();
  return ObjectResourceSelector(
      d.metadata, kResourceKindDeployment,
      d.spec.selector ? d.spec.selector->match_labels : kube::StringMap{});
}

DeploymentList BuildDeploymentList(const std::vector<kube::Deployment>& deployments,
                                   const std::vector<kube::ReplicaSet>& replica_sets,
                                   const std::vector<kube::Pod>& pods,
                                   const std::vector<kube::Event>& events, NonCriticalErrors errors,
                                   const dataselect::DataSelectQuery& query,
                                   metric::MetricClient* metric_client) {
  // Both lambdas below hold this by reference, so it has to stay in scope until the status has
  // been counted.
  const Fetched fetched(replica_sets, pods, events);
  Page<Deployment> page = SelectPageWithMetrics<DeploymentCell>(
      deployments, query, metric::CachedResources{pods}, metric_client,
      [&](const kube::Deployment& d) { return toDeployment(d, fetched); });
  DeploymentList list;
  list.list_meta = page.list_meta;
  list.deployments = std::move(page.items);
  list.cumulative_metrics = std::move(page.cumulative_metrics);
  // Takes the full input, not page.items: with 30 deployments and a page of 10, the status still
  // covers all 30, whatever the filter.
  list.status = CountControllersStatus(
      deployments, [&](const kube::Deployment& d) { return fetched.PodsOf(d); }, fetched.warnings);
  list.errors = std::move(errors);
  return list;
}

DeploymentDetail BuildDeploymentDetail(const kube::Deployment& d,
                                       const std::vector<kube::ReplicaSet>& replica_sets,
                                       const std::vector<kube::Pod>& pods,
                                       const std::vector<kube::Event>& events,
                                       NonCriticalErrors errors) {
  DeploymentDetail detail;
  detail.deployment = toDeployment(d, Fetched(replica_sets, pods, events));
  if (d.spec.selector) detail.selector = d.spec.selector->match_labels;
  // Filled by position from four int32_t values, so a swapped pair would still compile; keep the
  // order of StatusInfo's fields.
  detail.status_info = {d.status.replicas, d.status.updated_replicas, d.status.available_replicas,
                        d.status.unavailable_replicas};
  detail.conditions = NewConditions(d.status.conditions);
  detail.strategy = d.spec.strategy.type;
  detail.min_ready_seconds = d.spec.min_ready_seconds;
  // Stays unset for a strategy without rolling update settings, such as Recreate, and the key is
  // then left out of the JSON.
  if (const auto& ru = d.spec.strategy.rolling_update) {
    detail.rolling_update_strategy = RollingUpdateStrategy{ru->max_surge, ru->max_unavailable};
  }
  detail.revision_history_limit = d.spec.revision_history_limit;
  detail.errors = std::move(errors);
  return detail;
}

DeploymentList GetDeploymentList(kube::Client& client, const dataselect::NamespaceQuery& ns_query,
                                 const dataselect::DataSelectQuery& query,
                                 metric::MetricClient* metric_client) {
  logs::Stderr("Getting list of all deployments in the cluster");
  // All four fetches are set up before the first read, so that they can overlap.
  ResourceChannelSet channels;
  channels.deployment_list = GetDeploymentListChannel(client, ns_query, 1);
  channels.pod_list = GetPodListChannelWithOptions(client, ns_query, kube::ListEverything(), 1);
  channels.event_list = GetEventListChannelWithOptions(client, ns_query, kube::ListEverything(), 1);
  channels.replica_set_list =
      GetReplicaSetListChannelWithOptions(client, ns_query, kube::ListEverything(), 1);
  return GetDeploymentListFromChannels(channels, query, metric_client);
}

DeploymentList GetDeploymentListFromChannels(ResourceChannelSet& channels,
                                             const dataselect::DataSelectQuery& query,
                                             metric::MetricClient* metric_client) {
  NonCriticalErrors errors;
  // Each channel is dereferenced without a check, so a caller must have filled in all four of
  // them.
  auto deployments = ReadList(*channels.deployment_list, errors);
  auto pods = ReadList(*channels.pod_list, errors);
  auto events = ReadList(*channels.event_list, errors);
  auto replica_sets = ReadList(*channels.replica_set_list, errors);
  return BuildDeploymentList(deployments->items, replica_sets->items, pods->items, events->items,
                             std::move(errors), query, metric_client);
}

DeploymentDetail GetDeploymentDetail(kube::Client& client, std::string_view ns,
                                     std::string_view name) {
  logs::Stderrf("Getting details of {} deployment in {} namespace", name, ns);
  kube::Deployment d = kube::GetObject<kube::Deployment>(client, ns, name);
  // An absent selector is passed on as a null pointer, which keeps it distinct from one that is
  // present but empty.
  const kube::LabelSelector* selector = d.spec.selector ? &*d.spec.selector : nullptr;
  kube::ListOptions by_selector = {kube::LabelSelectorAsSelector(selector).String(), ""};
  dataselect::NamespaceQuery in_ns = dataselect::NewNamespaceQuery({d.metadata.namespace_});
  ResourceChannelSet channels;
  // The selector only narrows what is fetched. Labels can match pods of another controller, so
  // toDeployment still goes by ownership.
  channels.replica_set_list = GetReplicaSetListChannelWithOptions(client, in_ns, by_selector, 1);
  channels.pod_list = GetPodListChannelWithOptions(client, in_ns, by_selector, 1);
  // Every event of the namespace: events carry no labels of their objects, so the
  // deployment's selector would find none of its pods' warnings.
  channels.event_list = GetEventListChannelWithOptions(client, in_ns, kube::ListEverything(), 1);
  NonCriticalErrors errors;
  auto replica_sets = ReadList(*channels.replica_set_list, errors);
  auto pods = ReadList(*channels.pod_list, errors);
  auto events = ReadList(*channels.event_list, errors);
  return BuildDeploymentDetail(d, replica_sets->items, pods->items, events->items,
                               std::move(errors));
}

PodList GetDeploymentPods(kube::Client& client, metric::MetricClient* metric_client,
                          const dataselect::DataSelectQuery& query, std::string_view ns,
                          std::string_view name) {
  kube::Deployment d = kube::GetObject<kube::Deployment>(client, ns, name);
  dataselect::NamespaceQuery in_ns = dataselect::NewNamespaceQuery({std::string(ns)});
  ResourceChannelSet channels;
  // Unlike the detail, this lists the whole namespace without the selector and leaves the choice
  // of pods entirely to the owner references below.
  channels.pod_list = GetPodListChannelWithOptions(client, in_ns, kube::ListEverything(), 1);
  channels.replica_set_list =
      GetReplicaSetListChannelWithOptions(client, in_ns, kube::ListEverything(), 1);

  // Without pods there is nothing to show, so this failure leaves the function, while replica set
  // errors that ReadList tolerates travel with the result.
  std::shared_ptr<kube::PodList> pods = ReadListOrThrow(*channels.pod_list);
  NonCriticalErrors errors;
  auto replica_sets = ReadList(*channels.replica_set_list, errors);

  // These are pointers, not copies; `pods` keeps the objects alive through the call that turns
  // them into the list.
  std::vector<const kube::Pod*> owned =
      FilterDeploymentPodsByOwnerReference(d, replica_sets->items, pods->items);
  return ToPodListWithEvents(client, ns, owned, std::move(errors), query, metric_client);
}

}  // namespace resource

/*
 * Builds the service views. Fetch functions read kube objects through the client and hand them to
 * build functions that make no requests themselves. The list passes through a ResourceChannelSet,
 * so a caller that has already started the service fetch can enter at the channel step; toService
 * shapes a service for both the list and the detail. Pods and events have fetch paths of their
 * own. Non-critical errors are gathered in one value and moved into the result, while other errors
 * leave as exceptions.
 */
#include "resource/service/service.h"

#include "client/errors.h"
#include "kube/kinds.h"
#include "kube/selector.h"
#include "resource/common/select_page.h"
#include "resource/dataselect/dataselect.h"
#include "resource/event/event.h"
#include "util/log.h"

namespace resource {

std::optional<dataselect::ComparableValue> ServiceCell::GetProperty(std::string_view name) const {
  if (name == dataselect::kTypeProperty) {
    // The cell lends the text of spec.type, so the value returned must not be used once the
    // service is gone.
    return dataselect::StdComparableString::Borrowed(object().spec.type);
  }
  return ObjectCell::GetProperty(name);
}

Service toService(const kube::Service& s) {
  Service out;
  out.object_meta = NewObjectMeta(s.metadata);
  out.type_meta = NewTypeMeta(kResourceKindService);
  out.internal_endpoint = GetInternalEndpoint(s.metadata.name, s.metadata.namespace_, s.spec.ports);
  out.external_endpoints = GetExternalEndpoints(s);
  out.selector = s.spec.selector;
  out.type = s.spec.type;
  out.cluster_ip = s.spec.cluster_ip;
  return out;
}

ServiceList CreateServiceList(const std::vector<kube::Service>& services, NonCriticalErrors errors,
                              const dataselect::DataSelectQuery& query) {
  // The count is taken after the filter and before paging: with 25 services left and pages of 10,
  // list_meta tells 25 while services holds 10.
  Page<Service> page = SelectPage<ServiceCell>(services, query, toService);
  ServiceList list;
  list.list_meta = page.list_meta;
  list.services = std::move(page.items);
  list.errors = std::move(errors);
  return list;
}

ServiceDetail BuildServiceDetail(const kube::Service& s, EndpointList endpoints,
                                 NonCriticalErrors errors) {
  ServiceDetail detail;
  detail.service = toService(s);
  detail.endpoint_list = std::move(endpoints);
  detail.session_affinity = s.spec.session_affinity;
  detail.errors = std::move(errors);
  return detail;
}

ServiceList GetServiceList(kube::Client& client, const dataselect::NamespaceQuery& ns_query,
                           const dataselect::DataSelectQuery& query) {
  logs::Stderr("Getting list of all services in the cluster");
  ResourceChannelSet channels;
  channels.service_list = GetServiceListChannel(client, ns_query, 1);
  return GetServiceListFromChannels(channels, query);
}

ServiceList GetServiceListFromChannels(ResourceChannelSet& channels,
                                       const dataselect::DataSelectQuery& query) {
  NonCriticalErrors errors;
  // Must come before the errors are moved below, since a non-critical failure is added to them
  // here.
  auto services = ReadList(*channels.service_list, errors);
  return CreateServiceList(services->items, std::move(errors), query);
}

ServiceDetail GetServiceDetail(kube::Client& client, std::string_view ns, std::string_view name) {
  logs::Stderrf("Getting details of {} service in {} namespace", name, ns);
  // A missing service throws here, before its endpoints are asked for. The endpoints fetch below
  // may fail with a non-critical error without failing the view.
  kube::Service s = kube::GetObject<kube::Service>(client, ns, name);
  EndpointList endpoints;
  NonCriticalErrors errors;
  CollectNonCritical(errors, [&] { endpoints = GetServiceEndpoints(client, ns, name); });
  return BuildServiceDetail(s, std::move(endpoints), std::move(errors));
}

PodList GetServicePods(kube::Client& client, metric::MetricClient* metric_client,
                       const dataselect::DataSelectQuery& query, std::string_view ns,
                       std::string_view name) {
  kube::Service s = kube::GetObject<kube::Service>(client, ns, name);
  // In Kubernetes an empty label set selects everything, so going on would answer all pods of the
  // namespace as pods of this service.
  if (s.spec.selector.empty()) {
    // Nothing is fetched for a service without selector: no metrics asked ([]), no errors
    // met (null).
    PodList none;
    none.cumulative_metrics.emplace();
    none.errors.reset();
    return none;
  }
  PodListChannel channel = GetPodListChannelWithOptions(
      client, dataselect::NewNamespaceQuery({std::string(ns)}),
      {kube::labels::SelectorFromSet(s.spec.selector).String(), ""}, 1);
  std::shared_ptr<kube::PodList> pods = ReadListOrThrow(channel);

  // Pointers into pods->items: pods must stay alive until the pod list is built.
  std::vector<const kube::Pod*> selected = PodPointers(pods->items);
  return ToPodListWithEvents(client, ns, selected, {}, query, metric_client);
}

EventList GetServiceEvents(kube::Client& client, const dataselect::DataSelectQuery& query,
                           std::string_view ns, std::string_view name) {
  std::vector<kube::Event> events = GetEvents(client, ns, name);
  // Fills the types in place, so it has to run before the list is built from these events.
  FillEventsType(events);
  EventList list = CreateEventList(events, query);
  // Logs the number of events on the page answered, which can be smaller than the number fetched.
  logs::Stderrf("Found {} events related to {} service in {} namespace", list.events.size(), name,
                ns);
  return list;
}

}  // namespace resource

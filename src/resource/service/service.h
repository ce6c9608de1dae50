// Services: the list (no metrics, no status count), the detail of one service with its
// endpoints, the pods its selector selects and its events. CreateServiceList also serves
// the services of other views.
//
// Get* throw kube::StatusError (or the selector's error) with the API's text; non-critical
// errors are carried in the record's "errors".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integration/metric/api.h"
#include "json/record.h"
#include "kube/client.h"
#include "kube/types/codec.h"
#include "kube/types/core.h"
#include "resource/common/endpoint.h"
#include "resource/common/errors.h"
#include "resource/common/event.h"
#include "resource/common/object_cell.h"
#include "resource/common/resource_channels.h"
#include "resource/common/view_meta.h"
#include "resource/dataselect/cell.h"
#include "resource/dataselect/namespace_query.h"
#include "resource/dataselect/query.h"
#include "resource/endpoint/endpoint.h"
#include "resource/pod/pod.h"

namespace resource {

inline constexpr std::string_view kResourceKindService = "service";

// A service as the selection engine sees it: "name", "namespace", "creationTimestamp" and
// "type" (spec.type, as text). No metrics. The service must outlive the cell.
class ServiceCell : public ObjectCell<kube::Service> {
 public:
  using ObjectCell::ObjectCell;
  std::optional<dataselect::ComparableValue> GetProperty(std::string_view name) const override;
};

// The summary of one service.
struct Service {
  ViewObjectMeta object_meta;
  TypeMeta type_meta;
  Endpoint internal_endpoint;
  std::vector<Endpoint> external_endpoints;  // [] when none
  kube::StringMap selector;                  // null when the service has none
  std::string type;
  std::string cluster_ip;
};

constexpr auto JsonFields(json::Tag<Service>) {
  using T = Service;
  return json::Fields{
      json::Field("objectMeta", &T::object_meta),
      json::Field("typeMeta", &T::type_meta),
      json::Field("internalEndpoint", &T::internal_endpoint),
      json::Field("externalEndpoints", &T::external_endpoints),
      json::Field("selector", &T::selector, json::kNullIfEmpty),
      json::Field("type", &T::type),
      json::Field("clusterIP", &T::cluster_ip),
  };
}

struct ServiceList {
  ListMeta list_meta;             // services left after the filter, before paging
  std::vector<Service> services;  // the page
  NonCriticalErrors errors;
};

constexpr auto JsonFields(json::Tag<ServiceList>) {
  using T = ServiceList;
  return json::Fields{
      json::Field("listMeta", &T::list_meta),
      json::Field("services", &T::services),
      json::Field("errors", &T::errors),
  };
}

struct ServiceDetail {
  Service service;  // its keys come first, at the top level
  EndpointList endpoint_list;
  std::string session_affinity;
  NonCriticalErrors errors;  // of the endpoints fetch
};

constexpr auto JsonFields(json::Tag<ServiceDetail>) {
  using T = ServiceDetail;
  return json::Fields{
      json::Inline(&T::service),
      json::Field("endpointList", &T::endpoint_list),
      json::Field("sessionAffinity", &T::session_affinity),
      json::Field("errors", &T::errors),
  };
}

// The summary: internal endpoint from name, namespace and ports; external endpoints from
// the load balancer's ingress and the external IPs.
Service toService(const kube::Service& service);

// The services filtered, counted, sorted and paged by `query`, with the errors given.
ServiceList CreateServiceList(const std::vector<kube::Service>& services, NonCriticalErrors errors,
                              const dataselect::DataSelectQuery& query);

ServiceDetail BuildServiceDetail(const kube::Service& service, EndpointList endpoints,
                                 NonCriticalErrors errors);

// Fetches the services of the queried namespaces.
ServiceList GetServiceList(kube::Client& client, const dataselect::NamespaceQuery& ns_query,
                           const dataselect::DataSelectQuery& query);
// The same over a started service pair.
ServiceList GetServiceListFromChannels(ResourceChannelSet& channels,
                                       const dataselect::DataSelectQuery& query);

// One service (the API's not-found error when there is none) with its endpoints; a
// non-critical endpoints error leaves no endpoints and the error in "errors".
ServiceDetail GetServiceDetail(kube::Client& client, std::string_view ns, std::string_view name);

// The pods of the service's namespace that its selector selects; the empty pod list for a
// service without selector ("cumulativeMetrics" [], "errors" null). A failed pod fetch
// fails the view, whatever its code.
PodList GetServicePods(kube::Client& client, metric::MetricClient* metric_client,
                       const dataselect::DataSelectQuery& query, std::string_view ns,
                       std::string_view name);

// The events about objects named `name` in `ns`, typed, sorted and paged; "errors" null.
EventList GetServiceEvents(kube::Client& client, const dataselect::DataSelectQuery& query,
                           std::string_view ns, std::string_view name);

}  // namespace resource

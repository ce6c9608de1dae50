// Services: the summary of a service (where it can be reached, what it selects) and the
// paged service list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "kube/types/core.h"
#include "kube/types/sorted_map.h"
#include "resource/common/endpoint.h"
#include "resource/common/errors.h"
#include "resource/common/meta.h"
#include "resource/dataselect/cell.h"
#include "resource/dataselect/query.h"

namespace resource {

// A service as the selection engine sees it: "name", "namespace", "creationTimestamp" and
// "type" (spec.type). No metrics. The service must outlive the cell.
class ServiceCell : public dataselect::DataCell {
 public:
  explicit ServiceCell(const kube::Service& s) : service_(&s) {}
  std::optional<dataselect::ComparableValue> GetProperty(std::string_view name) const override;
  const kube::Service& service() const { return *service_; }

 private:
  const kube::Service* service_;
};

struct Service {
  ObjectMeta object_meta;
  TypeMeta type_meta;
  Endpoint internal_endpoint;
  std::vector<Endpoint> external_endpoints;
  kube::StringMap selector;  // null when the service has none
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

inline constexpr std::string_view kResourceKindService = "service";

Service toService(const kube::Service& service);

// The services filtered, counted, sorted and paged by `query`, with the errors handed in.
ServiceList CreateServiceList(const std::vector<kube::Service>& services, NonCriticalErrors errors,
                              const dataselect::DataSelectQuery& query);

}  // namespace resource

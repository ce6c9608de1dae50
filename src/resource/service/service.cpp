#include "resource/service/service.h"

#include "resource/dataselect/dataselect.h"

namespace resource {

std::optional<dataselect::ComparableValue> ServiceCell::GetProperty(std::string_view name) const {
  using dataselect::StdComparableString;
  const kube::ObjectMeta& m = service_->metadata;
  if (name == dataselect::kNameProperty) return StdComparableString::Borrowed(m.name);
  if (name == dataselect::kNamespaceProperty) return StdComparableString::Borrowed(m.namespace_);
  if (name == dataselect::kCreationTimestampProperty) {
    return dataselect::StdComparableTime::FromUnix(m.creation_timestamp.Unix());
  }
  if (name == dataselect::kTypeProperty) return StdComparableString::Borrowed(service_->spec.type);
  return std::nullopt;
}

Service toService(const kube::Service& service) {
  Service out;
  out.object_meta = NewObjectMeta(service.metadata);
  out.type_meta = NewTypeMeta(kResourceKindService);
  out.internal_endpoint =
      GetInternalEndpoint(service.metadata.name, service.metadata.namespace_, service.spec.ports);
  out.external_endpoints = GetExternalEndpoints(service);
  out.selector = service.spec.selector;
  out.type = service.spec.type;
  out.cluster_ip = service.spec.cluster_ip;
  return out;
}

ServiceList CreateServiceList(const std::vector<kube::Service>& services, NonCriticalErrors errors,
                              const dataselect::DataSelectQuery& query) {
  std::vector<ServiceCell> cells(services.begin(), services.end());
  dataselect::Selection<ServiceCell> selected =
      dataselect::GenericDataSelectWithFilter(cells, query);
  ServiceList list;
  list.list_meta.total_items = selected.filtered_count;
  list.services.reserve(selected.cells.size());
  for (const ServiceCell* cell : selected.cells)
    list.services.push_back(toService(cell->service()));
  list.errors = std::move(errors);
  return list;
}

}  // namespace resource

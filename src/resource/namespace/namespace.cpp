#include "resource/namespace/namespace.h"

#include "client/errors.h"
#include "kube/kinds.h"
#include "resource/dataselect/dataselect.h"
#include "util/log.h"

namespace resource {

std::optional<dataselect::ComparableValue> NamespaceCell::GetProperty(std::string_view name) const {
  using dataselect::StdComparableString;
  const kube::ObjectMeta& m = namespace_->metadata;
  if (name == dataselect::kNameProperty) return StdComparableString::Borrowed(m.name);
  // A namespace lies in no namespace.
  if (name == dataselect::kNamespaceProperty) return StdComparableString::Borrowed({});
  if (name == dataselect::kCreationTimestampProperty) {
    return dataselect::StdComparableTime::FromUnix(m.creation_timestamp.Unix());
  }
  return std::nullopt;
}

Namespace toNamespace(const kube::Namespace& ns) {
  return {NewObjectMeta(ns.metadata), NewTypeMeta(kResourceKindNamespace), ns.status.phase};
}

NamespaceList toNamespaceList(const std::vector<kube::Namespace>& namespaces,
                              NonCriticalErrors errors, const dataselect::DataSelectQuery& query) {
  std::vector<NamespaceCell> cells(namespaces.begin(), namespaces.end());
  dataselect::Selection<NamespaceCell> selected =
      dataselect::GenericDataSelectWithFilter(cells, query);
  NamespaceList list;
  list.list_meta.total_items = selected.filtered_count;
  list.namespaces.reserve(selected.cells.size());
  for (const NamespaceCell* cell : selected.cells) {
    list.namespaces.push_back(toNamespace(cell->object()));
  }
  list.errors = std::move(errors);
  return list;
}

NamespaceList GetNamespaceList(kube::Client& client, const dataselect::DataSelectQuery& query) {
  logs::Stderr("Getting list of namespaces");
  std::vector<kube::Namespace> namespaces;
  std::exception_ptr error;
  try {
    namespaces = kube::ListObjects<kube::Namespace>(client, "", kube::ListEverything()).items;
  } catch (...) {
    error = std::current_exception();
  }
  auto [errors, critical] = client::AppendError(error, {});
  if (critical) std::rethrow_exception(critical);
  return toNamespaceList(namespaces, std::move(errors), query);
}

NamespaceDetail GetNamespaceDetail(kube::Client& client, std::string_view name) {
  logs::Stderrf("Getting details of {} namespace", name);
  kube::Namespace ns = kube::GetObject<kube::Namespace>(client, "", name);

  NamespaceDetail detail;
  detail.ns = toNamespace(ns);
  // Read within the namespace as the API named it, never an empty text (all namespaces).
  const std::string& in = ns.metadata.name;
  auto [quotas, quota_error] = resourcequota::getResourceQuotas(client, in);
  auto [errors, critical] = client::AppendError(quota_error, {});
  if (critical) std::rethrow_exception(critical);
  detail.resource_quota_list = std::move(quotas);

  std::exception_ptr limits_error;
  try {
    detail.resource_limits = limitrange::getLimitRanges(client, in);
  } catch (...) {
    limits_error = std::current_exception();
  }
  std::tie(errors, critical) = client::AppendError(limits_error, std::move(errors));
  if (critical) std::rethrow_exception(critical);
  detail.errors = std::move(errors);
  return detail;
}

}  // namespace resource

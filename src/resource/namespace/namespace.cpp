/*
 * Builds the namespace list and the detail of a single namespace from API objects. Both fetch
 * first and then convert, and both gather tolerable errors into the record while letting critical
 * ones escape as exceptions. The detail reads the namespace before its quotas and limit ranges,
 * because those lookups use the name found in the fetched object.
 */
#include "resource/namespace/namespace.h"

#include "client/errors.h"
#include "kube/kinds.h"
#include "resource/common/select_page.h"
#include "resource/dataselect/dataselect.h"
#include "util/log.h"

namespace resource {

Namespace toNamespace(const kube::Namespace& ns) {
  return {NewObjectMeta(ns.metadata), NewTypeMeta(kResourceKindNamespace), ns.status.phase};
}

NamespaceList toNamespaceList(const std::vector<kube::Namespace>& namespaces,
                              NonCriticalErrors errors, const dataselect::DataSelectQuery& query) {
  Page<Namespace> page = SelectPage<NamespaceCell>(namespaces, query, toNamespace);
  NamespaceList list;
  list.list_meta = page.list_meta;
  list.namespaces = std::move(page.items);
  list.errors = std::move(errors);
  return list;
}

NamespaceList GetNamespaceList(kube::Client& client, const dataselect::DataSelectQuery& query) {
  logs::Stderr("Getting list of namespaces");
  std::vector<kube::Namespace> namespaces;
  NonCriticalErrors errors;
  // After a collected error `namespaces` is still empty, so the caller gets an empty page that
  // carries the error.
  CollectNonCritical(errors, [&] {
    namespaces = kube::ListObjects<kube::Namespace>(client, "", kube::ListEverything()).items;
  });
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
  // The quota error comes back as a value, not an exception, so it is sorted here. A critical one
  // ends the detail before limit ranges are requested; otherwise `errors` starts with it and the
  // limit range step adds to the same list.
  auto [errors, critical] = client::AppendError(quota_error, {});
  if (critical) std::rethrow_exception(critical);
  detail.resource_quota_list = std::move(quotas);

  // The assignment happens only if the call returns, so a collected error leaves the optional
  // unset, which differs from an empty vector.
  CollectNonCritical(errors,
                     [&] { detail.resource_limits = limitrange::getLimitRanges(client, in); });
  detail.errors = std::move(errors);
  return detail;
}

}  // namespace resource

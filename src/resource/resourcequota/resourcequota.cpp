/*
 * Converts a namespace's resource quotas into their detail view, one entry per hard limit paired
 * with its use. The fetching function returns any failure beside an empty list instead of
 * throwing, so its caller must check the exception pointer.
 */
#include "resource/resourcequota/resourcequota.h"

#include "kube/kinds.h"
#include "kube/quantity.h"

namespace resource::resourcequota {

ResourceQuotaDetail ToResourceQuotaDetail(const kube::ResourceQuota& quota) {
  ResourceQuotaDetail detail;
  detail.object_meta = NewObjectMeta(quota.metadata);
  detail.type_meta = NewTypeMeta(kResourceKindResourceQuota);
  detail.scopes = quota.spec.scopes;
  for (const auto& [resource, hard] : quota.status.hard) {
    // A limit with no recorded use shows "0": a hard limit of 10 pods alone gives used "0", hard
    // "10".
    const kube::Quantity* used = quota.status.used.Find(resource);
    detail.status_list.Append(resource, {used ? used->String() : "0", hard.String()});
  }
  // Runs once, after the last append.
  detail.status_list.Normalize();
  return detail;
}

ResourceQuotaDetailList BuildResourceQuotaDetailList(
    const std::vector<kube::ResourceQuota>& quotas) {
  ResourceQuotaDetailList list;
  list.list_meta.total_items = static_cast<int64_t>(quotas.size());
  list.items.reserve(quotas.size());
  for (const kube::ResourceQuota& q : quotas) list.items.push_back(ToResourceQuotaDetail(q));
  return list;
}

std::pair<ResourceQuotaDetailList, std::exception_ptr> getResourceQuotas(kube::Client& client,
                                                                         std::string_view ns) {
  try {
    return {BuildResourceQuotaDetailList(
                kube::ListObjects<kube::ResourceQuota>(client, ns, kube::ListEverything()).items),
            nullptr};
  } catch (...) {
    // An empty input still gives a well-formed list with total 0.
    return {BuildResourceQuotaDetailList({}), std::current_exception()};
  }
}

}  // namespace resource::resourcequota

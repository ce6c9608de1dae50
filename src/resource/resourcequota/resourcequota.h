// Resource quotas as the namespace detail shows them: for each quota, how much of each
// resource its namespace uses against the quota's hard limit.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.h"
#include "kube/client.h"
#include "kube/types/core.h"
#include "kube/types/sorted_map.h"
#include "resource/common/view_meta.h"

namespace resource::resourcequota {

// One resource of a quota: canonical quantity texts, each left out when empty. Not the
// pod counters of the workload views, whose name it shares.
struct ResourceStatus {
  std::string used;
  std::string hard;
};

constexpr auto JsonFields(json::Tag<ResourceStatus>) {
  using T = ResourceStatus;
  return json::Fields{
      json::Field("used", &T::used, json::kOmitEmpty),
      json::Field("hard", &T::hard, json::kOmitEmpty),
  };
}

struct ResourceQuotaDetail {
  ViewObjectMeta object_meta;
  TypeMeta type_meta;
  std::vector<std::string> scopes;              // spec.scopes; left out when empty
  kube::SortedMap<ResourceStatus> status_list;  // by resource name; left out when empty
};

constexpr auto JsonFields(json::Tag<ResourceQuotaDetail>) {
  using T = ResourceQuotaDetail;
  return json::Fields{
      json::Field("objectMeta", &T::object_meta),
      json::Field("typeMeta", &T::type_meta),
      json::Field("scopes", &T::scopes, json::kOmitEmpty),
      json::Field("statusList", &T::status_list, json::kOmitEmpty),
  };
}

struct ResourceQuotaDetailList {
  ListMeta list_meta;                      // every quota of the namespace
  std::vector<ResourceQuotaDetail> items;  // unpaged; [] when none
};

constexpr auto JsonFields(json::Tag<ResourceQuotaDetailList>) {
  using T = ResourceQuotaDetailList;
  return json::Fields{
      json::Field("listMeta", &T::list_meta),
      json::Field("items", &T::items),
  };
}

inline constexpr std::string_view kResourceKindResourceQuota = "resourcequota";

// Each resource of status.hard with its hard limit and its use (status.used, "0" when the
// quota has not counted it yet); resources only in status.used are not shown.
ResourceQuotaDetail ToResourceQuotaDetail(const kube::ResourceQuota& quota);

// The quotas in list order.
ResourceQuotaDetailList BuildResourceQuotaDetailList(
    const std::vector<kube::ResourceQuota>& quotas);

// The quotas of the namespace, and the list call's error (null on success). The list is
// built in any case: empty when the call failed.
std::pair<ResourceQuotaDetailList, std::exception_ptr> getResourceQuotas(kube::Client& client,
                                                                         std::string_view ns);

}  // namespace resource::resourcequota

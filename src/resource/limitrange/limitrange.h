// Limit ranges as the namespace detail shows them: one item per limit type and resource,
// with its minimum, maximum, defaults and limit-to-request ratio.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "kube/client.h"
#include "kube/types/core.h"

namespace resource::limitrange {

// Canonical quantity texts; every key left out when empty.
struct LimitRangeItem {
  std::string resource_name;  // cpu, memory, storage, ...
  std::string resource_type;  // the entry's type: Container, Pod, PersistentVolumeClaim
  std::string min;
  std::string max;
  std::string default_;
  std::string default_request;
  std::string max_limit_request_ratio;
};

constexpr auto JsonFields(json::Tag<LimitRangeItem>) {
  using T = LimitRangeItem;
  return json::Fields{
      json::Field("resourceName", &T::resource_name, json::kOmitEmpty),
      json::Field("resourceType", &T::resource_type, json::kOmitEmpty),
      json::Field("min", &T::min, json::kOmitEmpty),
      json::Field("max", &T::max, json::kOmitEmpty),
      json::Field("default", &T::default_, json::kOmitEmpty),
      json::Field("defaultRequest", &T::default_request, json::kOmitEmpty),
      json::Field("maxLimitRequestRatio", &T::max_limit_request_ratio, json::kOmitEmpty),
  };
}

// The items of one limit range: per entry of spec.limits, one item for each resource any
// of its maps names. A later entry of a type already seen replaces that type's items.
// Types come in the order first seen, the resources of a type by name.
std::vector<LimitRangeItem> ToLimitRanges(const kube::LimitRange& limit_range);

// The items of the limit ranges, one range after the other in list order.
std::vector<LimitRangeItem> BuildLimitRangeItems(const std::vector<kube::LimitRange>& ranges);

// The items of every limit range of the namespace. Throws the list's error.
std::vector<LimitRangeItem> getLimitRanges(kube::Client& client, std::string_view ns);

}  // namespace resource::limitrange

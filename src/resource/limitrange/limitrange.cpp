/*
 * Turns Kubernetes limit ranges into flat rows, one per limit type and resource. The five quantity
 * maps of an entry are merged by resource name, the merged rows are grouped by type, and the
 * groups are then laid out one after another. The conversion works on typed objects alone; only
 * the last function uses the client.
 */
#include "resource/limitrange/limitrange.h"

#include <algorithm>
#include <utility>

#include "kube/kinds.h"
#include "kube/quantity.h"
#include "kube/types/sorted_map.h"

namespace resource::limitrange {

namespace {

using ItemsByResource = kube::SortedMap<LimitRangeItem>;

// Writes each quantity of `values` into the named member of its resource's item.
void Gather(const kube::ResourceList& values, std::string LimitRangeItem::*member,
            const std::string& type, ItemsByResource& items) {
  for (const auto& [resource, quantity] : values) {
    // The first map that names a resource creates its item, and later maps fill in another member.
    // With a cpu min of 100m and a cpu max of 2, the min pass creates the item and the max pass
    // finds it.
    LimitRangeItem* item = items.Find(resource);
    if (!item) {
      LimitRangeItem fresh;
      fresh.resource_name = resource;
      fresh.resource_type = type;
      // The pointer must be to the item held in the map, since `fresh` ends with this block.
      item = &items.Set(resource, std::move(fresh));
    }
    item->*member = quantity.String();
  }
}

}  // namespace

std::vector<LimitRangeItem> ToLimitRanges(const kube::LimitRange& limit_range) {
  // A vector searched by type keeps the first-seen order, which a map sorted by type would lose.
  std::vector<std::pair<std::string, ItemsByResource>> by_type;
  for (const kube::LimitRangeItem& entry : limit_range.spec.limits) {
    ItemsByResource items;
    Gather(entry.min, &LimitRangeItem::min, entry.type, items);
    Gather(entry.max, &LimitRangeItem::max, entry.type, items);
    Gather(entry.default_, &LimitRangeItem::default_, entry.type, items);
    Gather(entry.default_request, &LimitRangeItem::default_request, entry.type, items);
    Gather(entry.max_limit_request_ratio, &LimitRangeItem::max_limit_request_ratio, entry.type,
           items);
    auto seen = std::find_if(by_type.begin(), by_type.end(),
                             [&](const auto& t) { return t.first == entry.type; });
    if (seen != by_type.end()) {
      // Nothing is merged: if one Container entry names cpu and a later one only memory, the cpu
      // item is gone. The type keeps its earlier position.
      seen->second = std::move(items);
    } else {
      by_type.emplace_back(entry.type, std::move(items));
    }
  }
  std::vector<LimitRangeItem> out;
  for (const auto& [type, items] : by_type) {
    for (const auto& [resource, item] : items) out.push_back(item);
  }
  return out;
}

std::vector<LimitRangeItem> BuildLimitRangeItems(const std::vector<kube::LimitRange>& ranges) {
  std::vector<LimitRangeItem> out;
  for (const kube::LimitRange& range : ranges) {
    std::vector<LimitRangeItem> items = ToLimitRanges(range);
    out.insert(out.end(), std::make_move_iterator(items.begin()),
               std::make_move_iterator(items.end()));
  }
  return out;
}

std::vector<LimitRangeItem> getLimitRanges(kube::Client& client, std::string_view ns) {
  return BuildLimitRangeItems(
      kube::ListObjects<kube::LimitRange>(client, ns, kube::ListEverything()).items);
}

}  // namespace resource::limitrange

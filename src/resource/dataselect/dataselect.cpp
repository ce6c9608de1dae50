#include "resource/dataselect/dataselect.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "client/errors.h"
#include "util/log.h"

namespace dataselect {

namespace {

// One property value as the sort compares it: a text (pointing into the cell's object or
// into SortKeys' own storage), a time in whole seconds, or missing.
struct SortKey {
  enum Kind : uint8_t { kMissing, kText, kTime };
  const char* data = nullptr;
  uint32_t size = 0;
  Kind kind = kMissing;
  int64_t unix = 0;

  // -1, 0, 1 as ComparableValue::Compare; only for two present keys.
  int Compare(const SortKey& o) const {
    if (kind != o.kind) return kind == kText ? -1 : 1;
    if (kind == kTime) return unix < o.unix ? -1 : unix > o.unix ? 1 : 0;
    int c = std::string_view(data, size).compare(std::string_view(o.data, o.size));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
};

struct SortRow {
  const DataCell* cell;
  uint32_t index;  // the cell's position before sorting: its keys in SortKeys
  SortKey first;
};

// The sort keys that can decide an order, each property once and at most kMaxSortKeys of
// them. A key repeating an earlier key's property is only reached when that key found both
// values present and equal, so it compares them equal again (whatever its direction).
std::vector<const SortBy*> DistinctSortKeys(const SortQuery& sort) {
  std::vector<const SortBy*> out;
  for (const SortBy& by : sort.sort_by_list) {
    if (out.size() == kMaxSortKeys) break;
    bool seen = std::any_of(out.begin(), out.end(),
                            [&](const SortBy* kept) { return kept->property == by.property; });
    if (!seen) out.push_back(&by);
  }
  return out;
}

class SortKeys {
 public:
  // Looks each property up once per cell, key by key. A key whose property at most one
  // cell has ends every comparison that reaches it with "not less", exactly as running out
  // of keys does: it and the keys after it are left out.
  SortKeys(const std::vector<const DataCell*>& cells, const SortQuery& sort) : n_(cells.size()) {
    rows_.reserve(n_);
    for (const DataCell* cell : cells) {
      rows_.push_back({cell, static_cast<uint32_t>(rows_.size()), SortKey{}});
    }
    std::vector<SortKey> column;
    for (const SortBy* by : DistinctSortKeys(sort)) {
      column.clear();
      column.reserve(n_);
      size_t present = 0;
      for (const DataCell* cell : cells) {
        column.push_back(Key(cell->GetProperty(by->property)));
        if (column.back().kind != SortKey::kMissing) ++present;
      }
      if (present < 2) break;
      if (by_.empty()) {
        for (size_t i = 0; i < n_; ++i) rows_[i].first = column[i];
      } else {
        keys_.insert(keys_.end(), column.begin(), column.end());
      }
      by_.push_back(by);
    }
  }

  // The keys kept, most significant first.
  size_t KeyCount() const { return by_.size(); }

  // One row per cell, in the cells' order; taken once.
  std::vector<SortRow> TakeRows() { return std::move(rows_); }

  // The order of the sort keys: the first key that differs decides, ascending or
  // descending; all equal is not less.
  bool Less(const SortRow& a, const SortRow& b) const {
    for (size_t k = 0; k < by_.size(); ++k) {
      // Keys after the first are stored column by column.
      const SortKey& ka = k == 0 ? a.first : keys_[(k - 1) * n_ + a.index];
      const SortKey& kb = k == 0 ? b.first : keys_[(k - 1) * n_ + b.index];
      // A key that either cell lacks ends the comparison: not less.
      if (ka.kind == SortKey::kMissing || kb.kind == SortKey::kMissing) return false;
      int r = ka.Compare(kb);
      if (r == 0) continue;
      return (r == -1) == by_[k]->ascending;
    }
    return false;
  }

 private:
  SortKey Key(std::optional<ComparableValue> v) {
    SortKey key;
    if (!v) return key;
    if (const StdComparableTime* t = v->AsTime()) {
      key.kind = SortKey::kTime;
      key.unix = t->Unix();
      return key;
    }
    std::string_view text = v->AsString()->text();
    if (!v->AsString()->borrowed()) {
      // A text the cell computed: kept here, where it does not move (a deque never moves
      // its elements).
      owned_.emplace_back(text);
      text = owned_.back();
    }
    key.kind = SortKey::kText;
    key.data = text.data();
    key.size = static_cast<uint32_t>(text.size());
    return key;
  }

  size_t n_;
  std::vector<const SortBy*> by_;
  std::vector<SortRow> rows_;
  std::vector<SortKey> keys_;
  std::deque<std::string> owned_;
};

constexpr const char* kNoMetricClient = "No metric client provided. Skipping metrics.";
constexpr const char* kNoMetricNames = "No metrics specified. Skipping metrics.";

// One MetricPromises per metric name, in name order, each with one promise per cell; throws
// the internal error (kube::StatusError) when there is no client or no name.
std::vector<metric::MetricPromises> CollectMetricPromises(const DataSelector& s,
                                                          metric::MetricClient* metric_client) {
  if (!metric_client) throw client::NewInternal(kNoMetricClient);
  const auto& names = s.data_select_query.metric_query.metric_names;
  if (!names) throw client::NewInternal(kNoMetricNames);

  std::vector<metric::ResourceSelector> selectors;
  selectors.reserve(s.generic_data_list.size());
  for (const DataCell* cell : s.generic_data_list) {
    // The typed entry points only take MetricDataCells; an untyped caller's plain cell gets
    // an empty selector so that promises still line up with cells.
    const auto* mc = dynamic_cast<const MetricDataCell*>(cell);
    selectors.push_back(mc ? mc->GetResourceSelector() : metric::ResourceSelector{});
  }
  std::vector<metric::MetricPromises> per_name;
  per_name.reserve(names->size());
  for (const std::string& name : *names) {
    per_name.push_back(metric_client->DownloadMetric(selectors, name, s.cached_resources));
  }
  return per_name;
}

// Metrics are an extra of a list: whatever fails while they are collected (no client, no
// names, a provider's exception, a thread that cannot start) is logged and leaves the list
// without them, never failing the view.
template <class Collect>
void SkipMetricsOnFailure(Collect&& collect) {
  try {
    collect();
  } catch (const kube::StatusError& e) {
    logs::Stderr(e.message());
  } catch (const std::exception& e) {
    logs::Stderrf("Skipping metrics: {}", e.what());
  } catch (...) {
    logs::Stderr("Skipping metrics: unknown error");
  }
}

}  // namespace

bool DataSelector::Less(size_t i, size_t j) const {
  SortKeys table({generic_data_list[i], generic_data_list[j]}, data_select_query.sort_query);
  std::vector<SortRow> rows = table.TakeRows();
  return table.Less(rows[0], rows[1]);
}

DataSelector& DataSelector::Filter() {
  const auto& filters = data_select_query.filter_query.filter_by_list;
  if (filters.empty()) return *this;
  // Each property is looked up once per cell (it can be computed, like a pod's status) and
  // each of its values tested once: repeating a filter changes nothing.
  struct PropertyFilter {
    std::string_view property;
    std::vector<const ComparableValue*> values;
  };
  std::vector<PropertyFilter> by_property;
  for (const FilterBy& f : filters) {
    auto it = std::find_if(by_property.begin(), by_property.end(),
                           [&](const PropertyFilter& p) { return p.property == f.property; });
    if (it == by_property.end()) it = by_property.insert(by_property.end(), {f.property, {}});
    it->values.push_back(&f.value);
  }
  for (PropertyFilter& p : by_property) {
    auto less = [](const ComparableValue* a, const ComparableValue* b) {
      return a->Compare(*b) < 0;
    };
    auto same = [](const ComparableValue* a, const ComparableValue* b) { return *a == *b; };
    std::sort(p.values.begin(), p.values.end(), less);
    p.values.erase(std::unique(p.values.begin(), p.values.end(), same), p.values.end());
  }

  std::vector<const DataCell*> kept;
  kept.reserve(generic_data_list.size());
  for (const DataCell* cell : generic_data_list) {
    bool matches =
        std::all_of(by_property.begin(), by_property.end(), [&](const PropertyFilter& p) {
          std::optional<ComparableValue> v = cell->GetProperty(p.property);
          return v && std::all_of(p.values.begin(), p.values.end(),
                                  [&](const ComparableValue* want) { return v->Contains(*want); });
        });
    if (matches) kept.push_back(cell);
  }
  generic_data_list = std::move(kept);
  return *this;
}

DataSelector& DataSelector::Sort() {
  const SortQuery& sort = data_select_query.sort_query;
  const size_t n = generic_data_list.size();
  if (sort.sort_by_list.empty() || n < 2) return *this;
  // Each cell's sort values are looked up once, not twice per comparison (properties can be
  // computed, like a pod's status), and kept as flat keys beside the cells, the first key
  // inline, so that the merge passes read memory in order. The order is the one Less gives,
  // since a property depends on its cell only.
  SortKeys table(generic_data_list, sort);
  if (table.KeyCount() == 0) return *this;  // every cell equal: the stable sort keeps them
  std::vector<SortRow> rows = table.TakeRows();
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const SortRow& a, const SortRow& b) { return table.Less(a, b); });
  for (size_t i = 0; i < n; ++i) generic_data_list[i] = rows[i].cell;
  return *this;
}

DataSelector& DataSelector::Paginate() {
  const PaginationQuery& p = data_select_query.pagination_query;
  if (!p.IsValidPagination()) return *this;
  const auto count = static_cast<int64_t>(generic_data_list.size());
  auto [start, end] = p.GetPaginationSettings(count);
  if (!p.IsPageAvailable(count, start)) {
    generic_data_list.clear();
    return *this;
  }
  generic_data_list.erase(generic_data_list.begin() + end, generic_data_list.end());
  generic_data_list.erase(generic_data_list.begin(), generic_data_list.begin() + start);
  return *this;
}

DataSelector& DataSelector::GetMetrics(metric::MetricClient* metric_client) {
  SkipMetricsOnFailure([&] {
    std::vector<metric::MetricPromises> per_name = CollectMetricPromises(*this, metric_client);
    metric::MetricPromises all;
    for (auto& promises : per_name) all.insert(all.end(), promises.begin(), promises.end());
    metrics_promises = std::move(all);
  });
  return *this;
}

DataSelector& DataSelector::GetCumulativeMetrics(metric::MetricClient* metric_client) {
  SkipMetricsOnFailure([&] {
    std::vector<metric::MetricPromises> per_name = CollectMetricPromises(*this, metric_client);
    const MetricQuery& q = data_select_query.metric_query;
    const metric::AggregationModes& modes =
        q.aggregations ? *q.aggregations : metric::OnlyDefaultAggregation();
    metric::MetricPromises all;
    for (size_t i = 0; i < per_name.size(); ++i) {
      metric::MetricPromises aggregated =
          metric_client->AggregateMetrics(per_name[i], (*q.metric_names)[i], modes);
      all.insert(all.end(), aggregated.begin(), aggregated.end());
    }
    // All names or none: a list never shows some of its metrics for a failure of others.
    cumulative_metrics_promises.insert(cumulative_metrics_promises.end(), all.begin(), all.end());
  });
  return *this;
}

std::vector<const DataCell*> GenericDataSelect(std::vector<const DataCell*> cells,
                                               const DataSelectQuery& query) {
  DataSelector s(std::move(cells), query);
  s.Sort().Paginate();
  return std::move(s.generic_data_list);
}

Selection<DataCell> GenericDataSelectWithFilter(std::vector<const DataCell*> cells,
                                                const DataSelectQuery& query) {
  DataSelector s(std::move(cells), query);
  s.Filter();
  const auto filtered = static_cast<int64_t>(s.Len());
  s.Sort().Paginate();
  return {std::move(s.generic_data_list), {}, filtered};
}

Selection<DataCell> GenericDataSelectWithMetrics(std::vector<const DataCell*> cells,
                                                 const DataSelectQuery& query,
                                                 const metric::CachedResources& cached,
                                                 metric::MetricClient* metric_client) {
  DataSelector s(std::move(cells), query, cached);
  s.Sort().GetCumulativeMetrics(metric_client).Paginate();
  return {std::move(s.generic_data_list), std::move(s.cumulative_metrics_promises), 0};
}

Selection<DataCell> GenericDataSelectWithFilterAndMetrics(std::vector<const DataCell*> cells,
                                                          const DataSelectQuery& query,
                                                          const metric::CachedResources& cached,
                                                          metric::MetricClient* metric_client) {
  DataSelector s(std::move(cells), query, cached);
  s.Filter();
  const auto filtered = static_cast<int64_t>(s.Len());
  s.Sort().GetCumulativeMetrics(metric_client).Paginate();
  return {std::move(s.generic_data_list), std::move(s.cumulative_metrics_promises), filtered};
}

}  // namespace dataselect

// What a request asks of a list: which page, in which order, filtered how, with which
// metrics. Plain values; the shared instances are built once and never change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "integration/metric/api.h"
#include "resource/dataselect/cell.h"
#include "resource/dataselect/comparable.h"

namespace dataselect {

// Which page: `page` is zero-based. Either field negative means no pagination.
struct PaginationQuery {
  int64_t items_per_page = 0;
  int64_t page = 0;

  bool IsValidPagination() const { return items_per_page >= 0 && page >= 0; }
  bool IsPageAvailable(int64_t items_count, int64_t start_index) const {
    return start_index < items_count && items_per_page > 0;
  }
  // {start, end}: start = items_per_page * page, end = min(start + items_per_page,
  // items_count). Results that do not fit an int64 saturate, so a page far past the end is
  // simply not available.
  std::pair<int64_t, int64_t> GetPaginationSettings(int64_t items_count) const;

  friend bool operator==(const PaginationQuery&, const PaginationQuery&) = default;
};
// ItemsPerPage -1, Page -1.
const PaginationQuery& NoPagination();
PaginationQuery NewPaginationQuery(int64_t items_per_page, int64_t page);

struct SortBy {
  PropertyName property;
  bool ascending = true;
  friend bool operator==(const SortBy&, const SortBy&) = default;
};
// Sort keys, most significant first.
struct SortQuery {
  std::vector<SortBy> sort_by_list;
  friend bool operator==(const SortQuery&, const SortQuery&) = default;
};
const SortQuery& NoSort();
// From direction/property pairs: {"d", "creationTimestamp", "a", "name"}. An odd count, or a
// direction other than exactly "a" or "d", gives NoSort.
SortQuery NewSortQuery(const std::vector<std::string>& sort_by_list_raw);

struct FilterBy {
  PropertyName property;
  ComparableValue value;
  friend bool operator==(const FilterBy&, const FilterBy&) = default;
};
// Every filter must match.
struct FilterQuery {
  std::vector<FilterBy> filter_by_list;
  friend bool operator==(const FilterQuery&, const FilterQuery&) = default;
};
const FilterQuery& NoFilter();
// From property/value pairs: {"name", "nginx"}; values become texts. An odd count gives
// NoFilter.
FilterQuery NewFilterQuery(const std::vector<std::string>& filter_by_list_raw);

// Absent names: no metrics. Absent aggregations: OnlyDefaultAggregation.
struct MetricQuery {
  std::optional<std::vector<std::string>> metric_names;
  std::optional<metric::AggregationModes> aggregations;
  friend bool operator==(const MetricQuery&, const MetricQuery&) = default;
};
// "cpu/usage_rate" and "memory/usage", aggregated by OnlySumAggregation.
const MetricQuery& StandardMetrics();

struct DataSelectQuery {
  PaginationQuery pagination_query = NoPagination();
  SortQuery sort_query;
  FilterQuery filter_query;
  MetricQuery metric_query;
  friend bool operator==(const DataSelectQuery&, const DataSelectQuery&) = default;
};

}  // namespace dataselect

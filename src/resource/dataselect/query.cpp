/*
 * Builds the pagination, sort, filter and metric values of a list request and works out where a
 * page begins and ends. Raw string lists are consumed two entries at a time, and a malformed one
 * yields the shared empty query instead of an error. Page bounds clamp at the int64 limits rather
 * than wrap.
 */
#include "resource/dataselect/query.h"

#include <algorithm>
#include <limits>

namespace dataselect {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

int64_t SaturatingMul(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  // A product overflows only with nonzero factors, so equal signs mean it was too large and
  // differing signs too small.
  return (a < 0) == (b < 0) ? kMax : kMin;
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  // Only operands of the same sign can overflow, so b's sign alone gives the direction.
  return b > 0 ? kMax : kMin;
}

}  // namespace

std::pair<int64_t, int64_t> PaginationQuery::GetPaginationSettings(int64_t items_count) const {
  int64_t start = SaturatingMul(items_per_page, page);
  // With 10 per page and 25 items, page 2 gives {20, 25} and page 3 gives {30, 25}, a start beyond
  // the end.
  int64_t end = std::min(SaturatingAdd(start, items_per_page), items_count);
  return {start, end};
}

const PaginationQuery& NoPagination() {
  static const PaginationQuery q{-1, -1};
  return q;
}

PaginationQuery NewPaginationQuery(int64_t items_per_page, int64_t page) {
  return {items_per_page, page};
}

const SortQuery& NoSort() {
  static const SortQuery q;
  return q;
}

SortQuery NewSortQuery(const std::vector<std::string>& sort_by_list_raw) {
  if (sort_by_list_raw.size() % 2 == 1) return NoSort();
  SortQuery q;
  for (size_t i = 0; i + 1 < sort_by_list_raw.size(); i += 2) {
    const std::string& direction = sort_by_list_raw[i];
    // One bad direction also discards the pairs already collected.
    if (direction != "a" && direction != "d") return NoSort();
    q.sort_by_list.push_back({sort_by_list_raw[i + 1], direction == "a"});
  }
  return q;
}

const FilterQuery& NoFilter() {
  static const FilterQuery q;
  return q;
}

FilterQuery NewFilterQuery(const std::vector<std::string>& filter_by_list_raw) {
  if (filter_by_list_raw.size() % 2 == 1) return NoFilter();
  FilterQuery q;
  for (size_t i = 0; i + 1 < filter_by_list_raw.size(); i += 2) {
    q.filter_by_list.push_back(
        {filter_by_list_raw[i], StdComparableString(filter_by_list_raw[i + 1])});
  }
  return q;
}

const MetricQuery& StandardMetrics() {
  static const MetricQuery q{std::vector<std::string>{"cpu/usage_rate", "memory/usage"},
                             metric::OnlySumAggregation()};
  return q;
}

}  // namespace dataselect

// The selection engine of every list view: filter, count, sort, cumulative metrics, page.
//
// A list handler wraps each object in a cell and hands the cells with the request's query
// to one of the four GenericDataSelect functions. The engine works on pointers to the
// caller's cells (which must outlive the result) and never changes a cell.
//
// A DataSelector is used by one thread; the metric client it is given may be shared.
// Failures to collect metrics (no client, no metric names, an exception of the metric
// client, a thread that cannot start) are logged to the plain stderr log and leave the list
// without metrics; they are never errors of the selection.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "integration/metric/api.h"
#include "resource/dataselect/cell.h"
#include "resource/dataselect/query.h"

namespace dataselect {

// Sort keys past this many distinct properties are ignored, so that the work of a sort is
// bounded whatever the request; a key repeating an earlier key's property counts once,
// since it cannot change the order. (The views' cells have far fewer properties.)
inline constexpr size_t kMaxSortKeys = 16;

struct DataSelector {
  DataSelector(std::vector<const DataCell*> cells, DataSelectQuery query,
               metric::CachedResources cached = metric::NoResourceCache)
      : generic_data_list(std::move(cells)),
        data_select_query(std::move(query)),
        cached_resources(cached) {}

  std::vector<const DataCell*> generic_data_list;
  DataSelectQuery data_select_query;
  metric::CachedResources cached_resources;
  metric::MetricPromises cumulative_metrics_promises;  // filled by GetCumulativeMetrics
  metric::MetricPromises metrics_promises;             // filled by GetMetrics

  // The operations of a sortable sequence, over generic_data_list.
  size_t Len() const { return generic_data_list.size(); }
  // By the sort keys in order (the first kMaxSortKeys distinct properties): a key whose
  // property either cell lacks ends the comparison with "not less"; equal values go on to
  // the next key.
  bool Less(size_t i, size_t j) const;
  void Swap(size_t i, size_t j) { std::swap(generic_data_list[i], generic_data_list[j]); }

  // Each step works in place and returns this selector.
  //
  // Keeps, in order, the cells that have every filtered property with a value that
  // Contains the filter's value. Each property is looked up once per cell.
  DataSelector& Filter();
  // Orders by Less. A stable sort: cells equal on every key keep their input order (the
  // cluster's), so the pages of one list do not trade such cells between requests.
  DataSelector& Sort();
  // Cuts out the asked page; an invalid pagination keeps everything, a page past the end
  // or of size 0 keeps nothing.
  DataSelector& Paginate();
  // Per-item metrics of every cell (all cells must be MetricDataCells): the promises of
  // each metric name in turn replace metrics_promises. `metric_client` may be null.
  DataSelector& GetMetrics(metric::MetricClient* metric_client);
  // The aggregate over all cells of each metric name, in each aggregation mode, appended to
  // cumulative_metrics_promises. `metric_client` may be null.
  DataSelector& GetCumulativeMetrics(metric::MetricClient* metric_client);
};

template <class Cell>
struct Selection {
  std::vector<const Cell*> cells;             // the page
  metric::MetricPromises cumulative_metrics;  // variants with metrics only
  int64_t filtered_count = 0;                 // variants with a filter: total items
};

// Untyped forms over pointers to cells.
std::vector<const DataCell*> GenericDataSelect(std::vector<const DataCell*> cells,
                                               const DataSelectQuery& query);
Selection<DataCell> GenericDataSelectWithFilter(std::vector<const DataCell*> cells,
                                                const DataSelectQuery& query);
Selection<DataCell> GenericDataSelectWithMetrics(std::vector<const DataCell*> cells,
                                                 const DataSelectQuery& query,
                                                 const metric::CachedResources& cached,
                                                 metric::MetricClient* metric_client);
Selection<DataCell> GenericDataSelectWithFilterAndMetrics(std::vector<const DataCell*> cells,
                                                          const DataSelectQuery& query,
                                                          const metric::CachedResources& cached,
                                                          metric::MetricClient* metric_client);

namespace detail {
template <class Cell>
std::vector<const DataCell*> Pointers(const std::vector<Cell>& cells) {
  std::vector<const DataCell*> out;
  out.reserve(cells.size());
  for (const Cell& c : cells) out.push_back(&c);
  return out;
}
template <class Cell>
std::vector<const Cell*> Typed(const std::vector<const DataCell*>& cells) {
  std::vector<const Cell*> out;
  out.reserve(cells.size());
  for (const DataCell* c : cells) out.push_back(static_cast<const Cell*>(c));
  return out;
}
template <class Cell>
Selection<Cell> Typed(Selection<DataCell>&& s) {
  return {Typed<Cell>(s.cells), std::move(s.cumulative_metrics), s.filtered_count};
}
}  // namespace detail

// Typed forms over the caller's cells (kept alive by the caller; temporaries are refused):
//   GenericDataSelect:                     Sort, Paginate
//   GenericDataSelectWithFilter:           Filter, count, Sort, Paginate
//   GenericDataSelectWithMetrics:          Sort, GetCumulativeMetrics, Paginate
//   GenericDataSelectWithFilterAndMetrics: Filter, count, Sort, GetCumulativeMetrics, Paginate
template <std::derived_from<DataCell> Cell>
std::vector<const Cell*> GenericDataSelect(const std::vector<Cell>& cells,
                                           const DataSelectQuery& query) {
  return detail::Typed<Cell>(GenericDataSelect(detail::Pointers(cells), query));
}
template <std::derived_from<DataCell> Cell>
Selection<Cell> GenericDataSelectWithFilter(const std::vector<Cell>& cells,
                                            const DataSelectQuery& query) {
  return detail::Typed<Cell>(GenericDataSelectWithFilter(detail::Pointers(cells), query));
}
template <std::derived_from<MetricDataCell> Cell>
Selection<Cell> GenericDataSelectWithMetrics(const std::vector<Cell>& cells,
                                             const DataSelectQuery& query,
                                             const metric::CachedResources& cached,
                                             metric::MetricClient* metric_client) {
  return detail::Typed<Cell>(
      GenericDataSelectWithMetrics(detail::Pointers(cells), query, cached, metric_client));
}
template <std::derived_from<MetricDataCell> Cell>
Selection<Cell> GenericDataSelectWithFilterAndMetrics(const std::vector<Cell>& cells,
                                                      const DataSelectQuery& query,
                                                      const metric::CachedResources& cached,
                                                      metric::MetricClient* metric_client) {
  return detail::Typed<Cell>(
      GenericDataSelectWithFilterAndMetrics(detail::Pointers(cells), query, cached, metric_client));
}
template <std::derived_from<DataCell> Cell>
void GenericDataSelect(const std::vector<Cell>&&, const DataSelectQuery&) = delete;
template <std::derived_from<DataCell> Cell>
void GenericDataSelectWithFilter(const std::vector<Cell>&&, const DataSelectQuery&) = delete;
template <std::derived_from<MetricDataCell> Cell>
void GenericDataSelectWithMetrics(const std::vector<Cell>&&, const DataSelectQuery&,
                                  const metric::CachedResources&, metric::MetricClient*) = delete;
template <std::derived_from<MetricDataCell> Cell>
void GenericDataSelectWithFilterAndMetrics(const std::vector<Cell>&&, const DataSelectQuery&,
                                           const metric::CachedResources&,
                                           metric::MetricClient*) = delete;

}  // namespace dataselect

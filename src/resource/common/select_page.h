// The select-and-page step of the list views: the fetched objects wrapped in the kind's cells,
// filtered (and counted), sorted and paged by the request's query, and each object of the
// page built into the kind's record. The variant with metrics also gives the cumulative
// metrics over the filtered objects (none without a metric client).
#pragma once

#include <type_traits>
#include <vector>

#include "integration/metric/api.h"
#include "resource/common/view_meta.h"
#include "resource/dataselect/dataselect.h"
#include "resource/dataselect/query.h"

namespace resource {

template <class Record>
struct Page {
  ListMeta list_meta;  // objects left after the filter, before paging
  std::vector<Record> items;
  std::vector<metric::Metric> cumulative_metrics;
};

template <class Cell, class Object, class Build>
auto SelectPage(const std::vector<Object>& objects, const dataselect::DataSelectQuery& query,
                Build&& build) {
  std::vector<Cell> cells(objects.begin(), objects.end());
  dataselect::Selection<Cell> selected = dataselect::GenericDataSelectWithFilter(cells, query);
  Page<std::invoke_result_t<Build&, const Object&>> page;
  page.list_meta.total_items = selected.filtered_count;
  page.items.reserve(selected.cells.size());
  for (const Cell* cell : selected.cells) page.items.push_back(build(cell->object()));
  return page;
}

template <class Cell, class Object, class Build>
auto SelectPageWithMetrics(const std::vector<Object>& objects,
                           const dataselect::DataSelectQuery& query,
                           const metric::CachedResources& cached,
                           metric::MetricClient* metric_client, Build&& build) {
  std::vector<Cell> cells(objects.begin(), objects.end());
  dataselect::Selection<Cell> selected =
      dataselect::GenericDataSelectWithFilterAndMetrics(cells, query, cached, metric_client);
  Page<std::invoke_result_t<Build&, const Object&>> page;
  page.list_meta.total_items = selected.filtered_count;
  page.items.reserve(selected.cells.size());
  for (const Cell* cell : selected.cells) page.items.push_back(build(cell->object()));
  page.cumulative_metrics = metric::GetMetrics(selected.cumulative_metrics);
  return page;
}

}  // namespace resource

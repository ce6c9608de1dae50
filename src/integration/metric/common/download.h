// The download side the provider clients share: tasks that the caller joins, raw samples
// turned into data points, and the mapping of downloaded metrics back to the selectors that
// asked for them (sums for objects made of pods).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "integration/metric/api.h"
#include "integration/metric/common/selector.h"
#include "util/task_group.h"

namespace metric {

// The download tasks of one call: at most TaskGroup::kMaxParallel at once, so that a list of a
// thousand nodes does not send a thousand requests to the API server at the same moment;
// joined before the call returns, so no task outlives it.
using TaskGroup = util::TaskGroup;

// x: the sample's time in whole seconds since the epoch; y: its value, 0 where it does not
// fit a signed 64-bit integer (`DataPointsFromMetricJSONFormat`).
DataPoints DataPointsFromMetricJSONFormat(const std::vector<MetricPoint>& points);

// UID i of a compressed selector's label under its kind ("" when the label has none).
std::string UidAt(const ProviderSelector& compressed, size_t i);

// A metric as a provider reported it for one object: the points, the requested name, and a
// label holding only that object's UID under `kind` (empty for an empty UID).
Metric ReportedMetric(const kube::ResourceKind& kind, const std::string& uid,
                      std::vector<MetricPoint> points, const std::string& metric_name);

// Starts the downloads of one compressed selector on `tasks`; returns the promises they
// fill, one per name (nodes, pods) or none.
using DownloadFunction = std::function<MetricPromises(
    const ProviderSelector& compressed, const std::string& metric_name, TaskGroup& tasks)>;

// Compresses `selectors`, downloads each path with `download`, and gives each selector the
// sum, point by point, of the metrics of its UIDs (`downloadMetric`). Returns when every
// download has finished; the promises are filled, one per selector, in their order.
MetricPromises DownloadAndMapBack(const std::vector<ProviderSelector>& selectors,
                                  const std::string& metric_name, const DownloadFunction& download);

}  // namespace metric

// Aggregation of many metrics into one (sum, max or min of the values that share an x) and
// the promise form provider clients use for AggregateMetrics.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "integration/metric/api.h"

namespace metric {

// Aggregates the metrics named `metric_name` (the others are ignored) point by point: the
// values of equal x are combined with the mode's function, the points come out by
// ascending x, the labels are merged. A mode other than "sum", "max", "min" is taken as
// "sum" and the result says so in `aggregate`. The raw samples are kept only when exactly
// one metric is given.
Metric AggregateData(const std::vector<Metric>& metrics, const std::string& metric_name,
                     const AggregationMode& mode);

// One deferred promise per mode (OnlyDefaultAggregation when `modes` is empty), returned at
// once: the first of them read waits for every input promise (failed and empty ones are
// left out) and aggregates for all modes. `forced_label`, when given, replaces each result's
// label. The results own the inputs, so the caller may drop them unread.
MetricPromises AggregateMetricPromises(const MetricPromises& metrics,
                                       const std::string& metric_name,
                                       const AggregationModes& modes,
                                       const std::optional<Label>& forced_label);

}  // namespace metric

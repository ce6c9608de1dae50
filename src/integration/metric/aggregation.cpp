#include "integration/metric/aggregation.h"

#include <map>
#include <thread>
#include <utility>

#include "integration/metric/label_merger.h"

namespace metric {

Metric AggregateData(const std::vector<Metric>& metrics, const std::string& metric_name,
                     const AggregationMode& mode) {
  const auto& functions = AggregatingFunctions();
  auto fn = functions.find(mode);
  if (fn == functions.end()) fn = functions.find(kSumAggregation);

  LabelMerger label;
  std::map<int64_t, std::vector<int64_t>> values_by_x;  // sorted: points come out by x
  for (const Metric& m : metrics) {
    if (m.metric_name != metric_name) continue;
    label.Add(m.label);
    for (const DataPoint& p : m.data_points) values_by_x[p.x].push_back(p.y);
  }

  Metric out;
  out.data_points.reserve(values_by_x.size());
  for (const auto& [x, values] : values_by_x) out.data_points.push_back({x, fn->second(values)});
  if (metrics.size() == 1) out.metric_points = metrics.front().metric_points;
  out.metric_name = metric_name;
  out.label = label.Take();
  out.aggregate = fn->first;
  return out;
}

MetricPromises AggregateMetricPromises(const MetricPromises& metrics,
                                       const std::string& metric_name,
                                       const AggregationModes& modes,
                                       const std::optional<Label>& forced_label) {
  AggregationModes used = modes.empty() ? OnlyDefaultAggregation() : modes;
  MetricPromises results = NewMetricPromises(used.size());
  // Detached: the task holds copies and shared slots only, and ends as soon as its inputs
  // have resolved, so nobody needs to wait for it.
  std::thread([metrics, metric_name, used = std::move(used), forced_label, results] {
    std::vector<Metric> aggregated;
    try {
      std::vector<Metric> resolved = GetMetrics(metrics);
      aggregated.reserve(used.size());
      for (const AggregationMode& mode : used) {
        aggregated.push_back(AggregateData(resolved, metric_name, mode));
        if (forced_label) aggregated.back().label = *forced_label;
      }
    } catch (...) {
      // Out of memory while aggregating: the readers must still be released.
      PutMetrics(results, {}, std::current_exception());
      return;
    }
    PutMetrics(results, aggregated, nullptr);
  }).detach();
  return results;
}

}  // namespace metric

/*
 * Combines many metrics into one, either directly or through deferred promises.
 * AggregateMetricPromises makes a promise per mode, all sharing one Aggregation; the first one
 * read runs Compute, which waits for the inputs and calls AggregateData for each mode, and the
 * others take their result by index.
 */
#include "integration/metric/aggregation.h"

#include <exception>
#include <map>
#include <memory>
#include <mutex>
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
    // Values of equal x are gathered across metrics: {100 3} and {100 4} become 100 -> [3, 4], so
    // sum gives 7 and max 4.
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

namespace {

// The inputs and modes of one AggregateMetricPromises call, aggregated once for all modes
// by the first result read.
struct Aggregation {
  MetricPromises inputs;
  std::string metric_name;
  AggregationModes modes;
  std::optional<Label> forced_label;

  std::once_flag once;
  std::vector<Metric> results;  // one per mode
  std::exception_ptr error;

  // Runs under call_once, where an escaping exception would leave the flag unset and make the next
  // reader run it again; it is stored in `error` instead, for every mode's reader.
  void Compute() {
    try {
      std::vector<Metric> resolved = GetMetrics(inputs);
      results.reserve(modes.size());
      for (const AggregationMode& mode : modes) {
        results.push_back(AggregateData(resolved, metric_name, mode));
        if (forced_label) results.back().label = *forced_label;
      }
    } catch (...) {
      // Out of memory while aggregating: the readers must still be released.
      results.clear();
      error = std::current_exception();
    }
    // Lets the input promises go, as this object lives on while any result promise is still
    // unread.
    inputs.clear();
  }
};

}  // namespace

MetricPromises AggregateMetricPromises(const MetricPromises& metrics,
                                       const std::string& metric_name,
                                       const AggregationModes& modes,
                                       const std::optional<Label>& forced_label) {
  auto a = std::make_shared<Aggregation>();
  a->inputs = metrics;
  a->metric_name = metric_name;
  a->modes = modes.empty() ? OnlyDefaultAggregation() : modes;
  a->forced_label = forced_label;
  MetricPromises results;
  results.reserve(a->modes.size());
  for (size_t i = 0; i < a->modes.size(); ++i) {
    results.push_back(MetricPromise::Deferred([a, i](const MetricPromise& p) {
      // Readers of different modes may be on different threads; call_once makes them wait for the
      // one computing, so `error` and `results` are complete when read here.
      std::call_once(a->once, [&a] { a->Compute(); });
      if (a->error) {
        p.Put(std::nullopt, a->error);
      } else {
        p.Put(a->results[i], nullptr);
      }
    }));
  }
  return results;
}

}  // namespace metric

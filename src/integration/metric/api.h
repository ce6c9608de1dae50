// The metric model: series of points per Kubernetes object, the label saying which objects
// a series was computed from, the promises that carry metrics from download tasks to the
// request, and the interface of a metric provider client.
//
// Values are plain and thread-compatible; a MetricPromise is shared between one producer and
// one consumer thread (see there).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "integration/api.h"
#include "kube/kind_mapping.h"
#include "kube/time.h"
#include "kube/types/core.h"
#include "kube/types/sorted_map.h"
#include "util/channel.h"

namespace metric {

// One point of a series: x whole seconds since the Unix epoch, y the value (never negative).
struct DataPoint {
  int64_t x = 0;
  int64_t y = 0;
  friend bool operator==(const DataPoint&, const DataPoint&) = default;
};
using DataPoints = std::vector<DataPoint>;

// One raw sample as the provider reports it.
struct MetricPoint {
  kube::Time timestamp;
  uint64_t value = 0;
  friend bool operator==(const MetricPoint&, const MetricPoint&) = default;
};

// Resource kind ("pod", "node") -> UIDs of the objects a metric was computed from.
using Label = std::map<kube::ResourceKind, std::vector<std::string>>;

// Merges `other` into `self`: each UID of `other` that `self` does not hold yet, under any
// kind, is appended under its kind. UIDs are looked up among those `self` held before the
// call, so a UID repeated within `other` is appended each time. Returns `self`.
Label& AddMetricLabel(Label& self, const Label& other);

struct Metric {
  DataPoints data_points;
  std::vector<MetricPoint> metric_points;  // kept only where one metric is aggregated alone
  std::string metric_name;                 // "cpu/usage_rate", "memory/usage", ...
  Label label;                             // never serialised
  std::string aggregate;                   // the mode that produced it; "" when none

  // For logs only: "{\nDataPoints: [{100 7}]\nMetricPoints: [...]\nMetricName: ..." with
  // no closing brace.
  std::string String() const;

  friend bool operator==(const Metric&, const Metric&) = default;
};

// How a list cell names its object to the metric client.
struct ResourceSelector {
  std::string namespace_;
  kube::ResourceKind resource_type;
  std::string resource_name;
  kube::StringMap selector;  // the object's pod selector, where it has one
  std::string uid;
  friend bool operator==(const ResourceSelector&, const ResourceSelector&) = default;
};

// Pods the metric client may use instead of asking the cluster. A view on the caller's
// pods: they must outlive the call that is given the cache.
struct CachedResources {
  std::span<const kube::Pod> pods;
};
inline constexpr CachedResources NoResourceCache{};

using AggregationMode = std::string;
using AggregationModes = std::vector<AggregationMode>;

inline constexpr const char* kSumAggregation = "sum";
inline constexpr const char* kMaxAggregation = "max";
inline constexpr const char* kMinAggregation = "min";

// Each over a list of values; the empty list gives 0. The sum wraps around on overflow
// rather than being undefined.
int64_t SumAggregate(const std::vector<int64_t>& values);
int64_t MaxAggregate(const std::vector<int64_t>& values);
int64_t MinAggregate(const std::vector<int64_t>& values);

using AggregatingFunction = int64_t (*)(const std::vector<int64_t>&);
// "sum", "max", "min" -> the functions above.
const std::map<AggregationMode, AggregatingFunction>& AggregatingFunctions();
// Both are ["sum"].
const AggregationModes& OnlySumAggregation();
const AggregationModes& OnlyDefaultAggregation();

// Kinds whose metrics are the sum of their pods' metrics, each mapped to "pod".
const std::map<kube::ResourceKind, kube::ResourceKind>& DerivedResources();

// A metric to come: two one-slot channels, the metric (or nothing) and the error (or
// none). The producer puts exactly one value on each, metric first, and never waits; one
// consumer takes them once. Copies share the same slots.
//
// A deferred promise is filled by its consumer instead: the first look at either slot runs
// its fill function once, on the consumer's thread, and the function Puts. Results computed
// from other promises are made so, and no thread has to wait for those on their behalf.
class MetricPromise {
 public:
  MetricPromise();
  static MetricPromise Deferred(std::function<void(const MetricPromise&)> fill);

  util::Channel<std::optional<Metric>>& metric() const {
    Resolve();
    return slots_->metric;
  }
  util::Channel<std::exception_ptr>& error() const {
    Resolve();
    return slots_->error;
  }

  // Producer side: the metric, then the error. Call once.
  void Put(std::optional<Metric> m, std::exception_ptr err) const;

  // Consumer side, once: waits for the producer; rethrows its error, else returns the
  // metric (nullopt for nothing).
  std::optional<Metric> GetMetric() const;

 private:
  struct Slots {
    util::Channel<std::optional<Metric>> metric{1};
    util::Channel<std::exception_ptr> error{1};
    bool deferred = false;  // set before the promise is shared
    std::function<void(const MetricPromise&)> fill;
    std::once_flag filled;
  };
  void Resolve() const;

  std::shared_ptr<Slots> slots_;
};
using MetricPromises = std::vector<MetricPromise>;

MetricPromises NewMetricPromises(size_t n);

// Resolves every promise, in order (waiting for each): keeps the metrics that came without
// error and are not nothing. Errors are dropped; never throws.
std::vector<Metric> GetMetrics(const MetricPromises& promises);

// Fills promise i with metric i (nothing for all when `err` is set, or for promises beyond
// the end of `metrics`), then with `err`.
void PutMetrics(const MetricPromises& promises, const std::vector<Metric>& metrics,
                std::exception_ptr err);

// A metric provider. Implementations are shared by every request and must be thread-safe.
class MetricClient : public integration::Integration {
 public:
  // One promise per mode, each resolving to the aggregate of all the given metrics; returns
  // at once. By default AggregateMetricPromises without a forced resource kind.
  virtual MetricPromises AggregateMetrics(const MetricPromises& metrics,
                                          const std::string& metric_name,
                                          const AggregationModes& aggregations);
  // One promise per selector, in the selectors' order.
  virtual MetricPromises DownloadMetric(const std::vector<ResourceSelector>& selectors,
                                        const std::string& metric_name,
                                        const CachedResources& cached_resources) = 0;
  // DownloadMetric for each name in turn, concatenated (the default).
  virtual MetricPromises DownloadMetrics(const std::vector<ResourceSelector>& selectors,
                                         const std::vector<std::string>& metric_names,
                                         const CachedResources& cached_resources);
};

}  // namespace metric

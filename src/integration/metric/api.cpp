/*
 * Moves metrics from producers to consumers through promises of two one-slot channels, and
 * supplies the functions that combine their values. A plain promise is filled by its producer's
 * Put; a deferred one runs its fill function on the first look at a slot. GetMetrics and
 * PutMetrics work on lists of promises, and MetricClient's defaults return such lists.
 */
#include "integration/metric/api.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "integration/metric/aggregation.h"
#include "integration/metric/label_merger.h"

namespace metric {

Label& AddMetricLabel(Label& self, const Label& other) {
  if (&self == &other) return self;  // every UID is already there
  // `self` is moved out here and set again from Take; were `other` the same object, its UIDs could
  // be gone before Add, hence the check above.
  LabelMerger merger(std::move(self));
  merger.Add(other);
  self = merger.Take();
  return self;
}

namespace {

// Go's default text form of a time: "2006-01-02 15:04:05.999999999 -0700 MST", in UTC.
std::string GoTimeText(const kube::Time& t) {
  std::time_t secs = static_cast<std::time_t>(t.Unix());
  std::tm tm{};
  gmtime_r(&secs, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (int32_t us = t.Micros(); us != 0) {
    // Six padded digits keep the leading zeros: 500 microseconds give 000500, cut to .0005.
    std::string frac = fmt::format("{:06}", us);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  return out + " +0000 UTC";
}

}  // namespace

std::string Metric::String() const {
  std::string out = "{\nDataPoints: [";
  for (size_t i = 0; i < data_points.size(); ++i) {
    out += fmt::format("{}{{{} {}}}", i ? " " : "", data_points[i].x, data_points[i].y);
  }
  out += "]\nMetricPoints: [";
  for (size_t i = 0; i < metric_points.size(); ++i) {
    out += fmt::format("{}{{{} {}}}", i ? " " : "", GoTimeText(metric_points[i].timestamp),
                       metric_points[i].value);
  }
  out += "]\nMetricName: " + metric_name + "\nLabel: map[";
  bool first = true;
  for (const auto& [kind, uids] : label) {
    out += fmt::format("{}{}:[{}]", first ? "" : " ", kind, fmt::join(uids, " "));
    first = false;
  }
  out += "]\nAggregate: " + aggregate;
  return out;
}

int64_t SumAggregate(const std::vector<int64_t>& values) {
  // Unsigned arithmetic wraps where signed overflow would be undefined: the largest int64_t plus 1
  // comes out as the smallest.
  uint64_t sum = 0;
  for (int64_t v : values) sum += static_cast<uint64_t>(v);
  return static_cast<int64_t>(sum);
}

int64_t MaxAggregate(const std::vector<int64_t>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

int64_t MinAggregate(const std::vector<int64_t>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

const std::map<AggregationMode, AggregatingFunction>& AggregatingFunctions() {
  static const std::map<AggregationMode, AggregatingFunction> m = {
      {kSumAggregation, &SumAggregate},
      {kMaxAggregation, &MaxAggregate},
      {kMinAggregation, &MinAggregate},
  };
  return m;
}

const AggregationModes& OnlySumAggregation() {
  static const AggregationModes m = {kSumAggregation};
  return m;
}

const AggregationModes& OnlyDefaultAggregation() {
  static const AggregationModes m = {kSumAggregation};
  return m;
}

const std::map<kube::ResourceKind, kube::ResourceKind>& DerivedResources() {
  static const std::map<kube::ResourceKind, kube::ResourceKind> m = {
      {"deployment", "pod"}, {"replicaset", "pod"},  {"replicationcontroller", "pod"},
      {"daemonset", "pod"},  {"statefulset", "pod"}, {"job", "pod"},
  };
  return m;
}

MetricPromise::MetricPromise() : slots_(std::make_shared<Slots>()) {}

// `deferred` and `fill` are set before anyone else holds a copy, because Resolve reads `deferred`
// without a lock. The fill function gets the promise as its argument; capturing it would make the
// slots own themselves until read.
MetricPromise MetricPromise::Deferred(std::function<void(const MetricPromise&)> fill) {
  MetricPromise p;
  p.slots_->deferred = true;
  p.slots_->fill = std::move(fill);
  return p;
}

// The fill function must not throw: call_once would then let a second look run this again, with
// `fill` already moved out and empty.
void MetricPromise::Resolve() const {
  if (!slots_->deferred) return;
  std::call_once(slots_->filled, [this] {
    // Released once run: what it holds (the inputs) is not needed any more.
    std::function<void(const MetricPromise&)> fill = std::move(slots_->fill);
    slots_->fill = nullptr;
    fill(*this);
  });
}

// Sends straight to the slots rather than through metric() and error(): during a deferred fill
// those would enter the same call_once again and deadlock.
void MetricPromise::Put(std::optional<Metric> m, std::exception_ptr err) const {
  // One slot each and one Put per promise: neither send waits.
  slots_->metric.Send(std::move(m));
  slots_->error.Send(std::move(err));
}

std::optional<Metric> MetricPromise::GetMetric() const {
  // The producer sends the error last, so once it is here the metric is too.
  std::exception_ptr err = error().Receive().value_or(nullptr);
  if (err) std::rethrow_exception(err);
  return metric().Receive().value_or(std::nullopt);
}

MetricPromises NewMetricPromises(size_t n) {
  MetricPromises promises;
  promises.reserve(n);
  for (size_t i = 0; i < n; ++i) promises.emplace_back();
  return promises;
}

// The result can be shorter than `promises`: with the second of three failed, metrics 0 and 2 end
// up at 0 and 1, so callers cannot match them by index.
std::vector<Metric> GetMetrics(const MetricPromises& promises) {
  std::vector<Metric> metrics;
  for (const MetricPromise& p : promises) {
    // The error first: a failed promise's (empty) metric is left unread.
    if (p.error().Receive().value_or(nullptr)) continue;
    std::optional<Metric> m = p.metric().Receive().value_or(std::nullopt);
    if (m) metrics.push_back(std::move(*m));
  }
  return metrics;
}

void PutMetrics(const MetricPromises& promises, const std::vector<Metric>& metrics,
                std::exception_ptr err) {
  // Loops over the promises, not the metrics, so that each gets its Put and no consumer is left
  // waiting; with three promises, two metrics and no `err`, the third gets nothing and no error.
  for (size_t i = 0; i < promises.size(); ++i) {
    std::optional<Metric> m;
    if (!err && i < metrics.size()) m = metrics[i];
    promises[i].Put(std::move(m), err);
  }
}

MetricPromises MetricClient::AggregateMetrics(const MetricPromises& metrics,
                                              const std::string& metric_name,
                                              const AggregationModes& aggregations) {
  return AggregateMetricPromises(metrics, metric_name, aggregations, std::nullopt);
}

MetricPromises MetricClient::DownloadMetrics(const std::vector<ResourceSelector>& selectors,
                                             const std::vector<std::string>& metric_names,
                                             const CachedResources& cached_resources) {
  MetricPromises out;
  for (const std::string& name : metric_names) {
    MetricPromises one = DownloadMetric(selectors, name, cached_resources);
    // Ordered by name, then selector: with three selectors, index 4 is the second name's second
    // selector. The copies share their slots with the originals.
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

}  // namespace metric

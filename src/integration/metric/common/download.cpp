/*
 * Fetches one metric for many selectors and gives each selector its own sum. DownloadAndMapBack
 * groups the selectors with compress, calls `download` for each group, then matches the metrics
 * back to the selectors by the UID in their labels. ReportedMetric builds a metric labelled in
 * that way.
 */
#include "integration/metric/common/download.h"

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>

#include "integration/metric/aggregation.h"

namespace metric {

DataPoints DataPointsFromMetricJSONFormat(const std::vector<MetricPoint>& points) {
  DataPoints out;
  out.reserve(points.size());
  for (const MetricPoint& p : points) {
    // A value above the int64_t maximum, such as 2^63, becomes 0, as the cast would make it
    // negative.
    const int64_t y = p.value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                          ? 0
                          : static_cast<int64_t>(p.value);
    out.push_back({p.timestamp.Unix(), y});
  }
  return out;
}

std::string UidAt(const ProviderSelector& compressed, size_t i) {
  auto uids = compressed.label.find(compressed.TargetResourceType);
  if (uids == compressed.label.end() || i >= uids->second.size()) return "";
  return uids->second[i];
}

Metric ReportedMetric(const kube::ResourceKind& kind, const std::string& uid,
                      std::vector<MetricPoint> points, const std::string& metric_name) {
  Metric m;
  m.data_points = DataPointsFromMetricJSONFormat(points);
  m.metric_points = std::move(points);
  m.metric_name = metric_name;
  // Without a UID the label stays empty, and DownloadAndMapBack cannot match the metric to a
  // selector.
  if (!uid.empty()) m.label[kind] = {uid};
  return m;
}

MetricPromises DownloadAndMapBack(const std::vector<ProviderSelector>& selectors,
                                  const std::string& metric_name,
                                  const DownloadFunction& download) {
  std::vector<CompressedSelector> compressed = compress(selectors);
  MetricPromises result = NewMetricPromises(selectors.size());
  TaskGroup tasks;
  std::vector<MetricPromises> downloads;
  downloads.reserve(compressed.size());
  // Every group is requested before the first wait below, so downloads can overlap.
  for (const CompressedSelector& c : compressed) {
    downloads.push_back(download(c.selector, metric_name, tasks));
  }

  for (size_t k = 0; k < compressed.size(); ++k) {
    const kube::ResourceKind& kind = compressed[k].selector.TargetResourceType;
    // Failed downloads drop out here, so their selectors get a sum over fewer metrics, or an empty
    // one, and no error.
    std::vector<Metric> metrics = GetMetrics(downloads[k]);
    std::unordered_map<std::string, const Metric*> by_uid;
    for (const Metric& m : metrics) {
      auto uids = m.label.find(kind);
      if (uids != m.label.end() && !uids->second.empty()) {
        // The first metric wins for a repeated UID. The pointers hold because `metrics` is not
        // changed while the map is used.
        by_uid.try_emplace(uids->second.front(), &m);
      }
    }
    for (size_t position : compressed[k].positions) {
      std::vector<Metric> own;
      auto uids = selectors[position].label.find(kind);
      if (uids != selectors[position].label.end()) {
        for (const std::string& uid : uids->second) {
          if (auto m = by_uid.find(uid); m != by_uid.end()) own.push_back(*m->second);
        }
      }
      // Put even when `own` is empty, or this selector's consumer would wait forever. Two pods
      // with {100 3} and {100 4} give {100 7}.
      result[position].Put(AggregateData(own, metric_name, kSumAggregation), nullptr);
    }
  }
  tasks.Join();
  return result;
}

}  // namespace metric

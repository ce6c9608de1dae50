#include "integration/metric/heapster/heapster.h"

#include <fmt/format.h>

#include <optional>
#include <stdexcept>

#include "json/record.h"
#include "json/record_decode.h"
#include "kube/status_error.h"
#include "kube/types/codec.h"
#include "util/log.h"

namespace metric {
namespace {

constexpr const char* kRequestPrefix = "/model/";

// One result: {"metrics":[{"timestamp","value","floatValue"}],"latestTimestamp"}; a pod
// list: {"items":[result, ...]} in the order of the names asked.
struct HeapsterMetricPoint {
  kube::Time timestamp;
  uint64_t value = 0;
  std::optional<double> float_value;
};
struct HeapsterMetricResult {
  std::vector<HeapsterMetricPoint> metrics;
  kube::Time latest_timestamp;
};
struct HeapsterMetricResultList {
  std::vector<HeapsterMetricResult> items;
};

constexpr auto JsonFields(json::Tag<HeapsterMetricPoint>) {
  using T = HeapsterMetricPoint;
  return json::Fields{
      json::Field("timestamp", &T::timestamp),
      json::Field("value", &T::value),
      json::Field("floatValue", &T::float_value),
  };
}
constexpr auto JsonFields(json::Tag<HeapsterMetricResult>) {
  using T = HeapsterMetricResult;
  return json::Fields{
      json::Field("metrics", &T::metrics),
      json::Field("latestTimestamp", &T::latest_timestamp),
  };
}
constexpr auto JsonFields(json::Tag<HeapsterMetricResultList>) {
  using T = HeapsterMetricResultList;
  return json::Fields{
      json::Field("items", &T::items),
  };
}

template <class T>
T Fetch(const std::shared_ptr<HeapsterRESTClient>& rest, const std::string& path) {
  if (!rest) throw kube::StatusError(500, kube::kReasonInvalid, "Heapster not configured");
  std::string body = rest->Get(kRequestPrefix + path);
  return json::Unmarshal<T>(body);
}

std::vector<MetricPoint> Points(const std::vector<HeapsterMetricPoint>& in) {
  std::vector<MetricPoint> out;
  out.reserve(in.size());
  for (const HeapsterMetricPoint& p : in) out.push_back({p.timestamp, p.value});
  return out;
}

}  // namespace

std::vector<heapsterSelector> getHeapsterSelectors(const std::vector<ResourceSelector>& selectors,
                                                   const CachedResources& cached_resources) {
  return ToProviderSelectors(selectors, cached_resources, "heapster");
}

MetricPromises heapsterClient::downloadMetricForEachTargetResource(
    const heapsterSelector& compressed, const std::string& metric_name, TaskGroup& tasks) const {
  const size_t n = compressed.Resources.size();
  MetricPromises promises = NewMetricPromises(n);
  if (n == 0) return promises;
  auto rest = rest_;
  const kube::ResourceKind kind = compressed.TargetResourceType;

  if (kind == "pod") {
    std::string path = compressed.Path;
    for (size_t i = 0; i < n; ++i) path += (i ? "," : "") + compressed.Resources[i];
    path += "/metrics/" + metric_name;
    std::vector<std::string> uids(n);
    for (size_t i = 0; i < n; ++i) uids[i] = UidAt(compressed, i);
    tasks.Run([rest, kind, uids = std::move(uids), metric_name, promises, path = std::move(path)] {
      HeapsterMetricResultList answer;
      try {
        answer = Fetch<HeapsterMetricResultList>(rest, path);
        if (answer.items.size() != uids.size()) {
          throw std::runtime_error(fmt::format(
              "Received invalid number of resources from heapster. Expected {} received {}",
              uids.size(), answer.items.size()));
        }
      } catch (...) {
        PutMetrics(promises, {}, std::current_exception());
        return;
      }
      for (size_t i = 0; i < uids.size(); ++i) {
        promises[i].Put(ReportedMetric(kind, uids[i], Points(answer.items[i].metrics), metric_name),
                        nullptr);
      }
    });
    return promises;
  }

  for (size_t i = 0; i < n; ++i) {
    std::string path = compressed.Path + compressed.Resources[i] + "/metrics/" + metric_name;
    tasks.Run([rest, kind, uid = UidAt(compressed, i), metric_name, promise = promises[i],
               path = std::move(path)] {
      HeapsterMetricResult answer;
      try {
        answer = Fetch<HeapsterMetricResult>(rest, path);
      } catch (...) {
        promise.Put(std::nullopt, std::current_exception());
        return;
      }
      promise.Put(ReportedMetric(kind, uid, Points(answer.metrics), metric_name), nullptr);
    });
  }
  return promises;
}

MetricPromises heapsterClient::DownloadMetric(const std::vector<ResourceSelector>& selectors,
                                              const std::string& metric_name,
                                              const CachedResources& cached_resources) {
  return DownloadAndMapBack(
      getHeapsterSelectors(selectors, cached_resources), metric_name,
      [this](const heapsterSelector& compressed, const std::string& name, TaskGroup& tasks) {
        return downloadMetricForEachTargetResource(compressed, name, tasks);
      });
}

std::exception_ptr heapsterClient::HealthCheck() {
  try {
    if (!rest_) throw kube::StatusError(500, kube::kReasonInvalid, "Heapster not configured");
    rest_->HealthCheck();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

CreatedHeapsterClient CreateHeapsterClient(const std::string& host,
                                           std::shared_ptr<kube::Client> k8s_client) {
  if (!host.empty() || !k8s_client) {
    std::shared_ptr<kube::Client> remote;
    try {
      remote = NewRemoteProviderClient(host);
    } catch (...) {
      return {std::make_shared<heapsterClient>(nullptr), std::current_exception()};
    }
    logs::Stderrf("Creating remote Heapster client for {}", host);
    return {std::make_shared<heapsterClient>(std::make_shared<RemoteRESTClient>(std::move(remote))),
            nullptr};
  }
  logs::Stderrf("Creating in-cluster Heapster client");
  return {std::make_shared<heapsterClient>(std::make_shared<ServiceProxyRESTClient>(
              std::move(k8s_client), "kube-system", "heapster", "/api/v1")),
          nullptr};
}

}  // namespace metric

#include "integration/metric/sidecar/sidecar.h"

#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "json/record.h"
#include "json/record_decode.h"
#include "kube/types/codec.h"
#include "util/log.h"

namespace metric {
namespace {

constexpr const char* kRequestPrefix = "/api/v1/quillmark/";

// The answer: {"items":[{"metricName","metricPoints":[{"timestamp","value"}],"dataPoints",
// "uids":[<name>]}]}. The data points are recomputed from the samples.
struct SidecarMetricPoint {
  kube::Time timestamp;
  uint64_t value = 0;
};
struct SidecarMetric {
  std::string metric_name;
  std::vector<SidecarMetricPoint> metric_points;
  std::vector<std::string> uids;
};
struct SidecarMetricResultList {
  std::vector<SidecarMetric> items;
};

constexpr auto JsonFields(json::Tag<SidecarMetricPoint>) {
  using T = SidecarMetricPoint;
  return json::Fields{
      json::Field("timestamp", &T::timestamp),
      json::Field("value", &T::value),
  };
}
constexpr auto JsonFields(json::Tag<SidecarMetric>) {
  using T = SidecarMetric;
  return json::Fields{
      json::Field("metricName", &T::metric_name),
      json::Field("metricPoints", &T::metric_points),
      json::Field("uids", &T::uids),
  };
}
constexpr auto JsonFields(json::Tag<SidecarMetricResultList>) {
  using T = SidecarMetricResultList;
  return json::Fields{
      json::Field("items", &T::items),
  };
}

SidecarMetricResultList Fetch(SidecarRESTClient& rest, const std::string& path) {
  std::string body = rest.Get(kRequestPrefix + path);
  return json::Unmarshal<SidecarMetricResultList>(body);
}

std::vector<MetricPoint> Points(const std::vector<SidecarMetricPoint>& in) {
  std::vector<MetricPoint> out;
  out.reserve(in.size());
  for (const SidecarMetricPoint& p : in) out.push_back({p.timestamp, p.value});
  return out;
}

}  // namespace

std::vector<sidecarSelector> getSidecarSelectors(const std::vector<ResourceSelector>& selectors,
                                                 const CachedResources& cached_resources) {
  return ToProviderSelectors(selectors, cached_resources, "sidecar");
}

MetricPromises sidecarClient::downloadMetricForEachTargetResource(const sidecarSelector& compressed,
                                                                  const std::string& metric_name,
                                                                  TaskGroup& tasks) const {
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
    tasks.Run([rest, kind, names = compressed.Resources, uids = std::move(uids), metric_name,
               promises, path = std::move(path)] {
      SidecarMetricResultList answer;
      try {
        if (!rest) throw std::runtime_error("Sidecar not configured");
        answer = Fetch(*rest, path);
      } catch (...) {
        PutMetrics(promises, {}, std::current_exception());
        return;
      }
      if (answer.items.size() != names.size()) {
        logs::Stderrf("received {} resources from sidecar instead of {}", answer.items.size(),
                      names.size());
      }
      std::unordered_map<std::string_view, const SidecarMetric*> by_name;
      for (const SidecarMetric& item : answer.items) {
        if (!item.uids.empty()) by_name.try_emplace(item.uids.front(), &item);
      }
      for (size_t i = 0; i < names.size(); ++i) {
        auto found = by_name.find(names[i]);
        if (found == by_name.end()) {
          promises[i].Put(
              std::nullopt,
              std::make_exception_ptr(std::runtime_error("can not get metrics for " + names[i])));
          continue;
        }
        promises[i].Put(
            ReportedMetric(kind, uids[i], Points(found->second->metric_points), metric_name),
            nullptr);
      }
    });
    return promises;
  }

  for (size_t i = 0; i < n; ++i) {
    std::string path = compressed.Path + compressed.Resources[i] + "/metrics/" + metric_name;
    tasks.Run([rest, kind, uid = UidAt(compressed, i), metric_name, promise = promises[i],
               path = std::move(path)] {
      SidecarMetricResultList answer;
      try {
        if (!rest) throw std::runtime_error("Sidecar not configured");
        answer = Fetch(*rest, path);
      } catch (...) {
        promise.Put(std::nullopt, std::current_exception());
        return;
      }
      if (answer.items.empty()) {
        promise.Put(std::nullopt, nullptr);
        return;
      }
      promise.Put(
          ReportedMetric(kind, uid, Points(answer.items.front().metric_points), metric_name),
          nullptr);
    });
  }
  return promises;
}

MetricPromises sidecarClient::DownloadMetric(const std::vector<ResourceSelector>& selectors,
                                             const std::string& metric_name,
                                             const CachedResources& cached_resources) {
  return DownloadAndMapBack(
      getSidecarSelectors(selectors, cached_resources), metric_name,
      [this](const sidecarSelector& compressed, const std::string& name, TaskGroup& tasks) {
        return downloadMetricForEachTargetResource(compressed, name, tasks);
      });
}

std::exception_ptr sidecarClient::HealthCheck() {
  if (!rest_) return std::make_exception_ptr(std::runtime_error("Sidecar not configured"));
  try {
    rest_->HealthCheck();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

CreatedSidecarClient CreateSidecarClient(const std::string& host,
                                         std::shared_ptr<kube::Client> k8s_client,
                                         const std::string& sidecar_namespace) {
  if (!host.empty() || !k8s_client) {
    std::shared_ptr<kube::Client> remote;
    try {
      remote = NewRemoteProviderClient(host);
    } catch (...) {
      return {std::make_shared<sidecarClient>(nullptr), std::current_exception()};
    }
    logs::Stderrf("Creating remote Sidecar client for {}", host);
    return {std::make_shared<sidecarClient>(std::make_shared<RemoteRESTClient>(std::move(remote))),
            nullptr};
  }
  logs::Stderrf("Creating in-cluster Sidecar client");
  return {std::make_shared<sidecarClient>(std::make_shared<ServiceProxyRESTClient>(
              std::move(k8s_client), sidecar_namespace, kSidecarServiceName)),
          nullptr};
}

}  // namespace metric

// The provider client the sidecar and heapster clients are made of: selectors turned into
// provider paths and compressed, one request for all the pods of a path and one per node,
// the answers mapped back by UID and summed (DownloadAndMapBack). What a provider does its
// own way is given by `Provider`:
//
//   static constexpr std::string_view kName;  // "sidecar": in the selector messages
//   static constexpr const char* kID;         // the integration's ID
//   [[noreturn]] static void ThrowNotConfigured();  // a client without REST access
//   // The points of each name asked in one pod-list request (nullopt: not in the answer);
//   // throws when the request fails or the answer cannot be used.
//   static std::vector<std::optional<std::vector<MetricPoint>>> PodListPoints(
//       MetricRESTClient& rest, const std::string& path, const std::vector<std::string>& names);
//   // The points of one object; nullopt when the answer holds none.
//   static std::optional<std::vector<MetricPoint>> ObjectPoints(MetricRESTClient& rest,
//                                                               const std::string& path);
//
// It keeps no state between calls. Thread-safe.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "integration/metric/api.h"
#include "integration/metric/common/download.h"
#include "integration/metric/common/rest.h"
#include "integration/metric/common/selector.h"
#include "kube/client.h"
#include "util/log.h"

namespace metric {

template <class Provider>
class ProviderClient : public MetricClient {
 public:
  // `rest` null: a client without REST access, whose health check always fails.
  explicit ProviderClient(std::shared_ptr<MetricRESTClient> rest) : rest_(std::move(rest)) {}

  // Returns when every request it made has finished; the promises are filled.
  MetricPromises DownloadMetric(const std::vector<ResourceSelector>& selectors,
                                const std::string& metric_name,
                                const CachedResources& cached_resources) override {
    return DownloadAndMapBack(
        ToProviderSelectors(selectors, cached_resources, Provider::kName), metric_name,
        [this](const ProviderSelector& compressed, const std::string& name, TaskGroup& tasks) {
          return downloadMetricForEachTargetResource(compressed, name, tasks);
        });
  }

  // The provider's "not configured" error without REST access, else the REST access's
  // health check.
  std::exception_ptr HealthCheck() override {
    try {
      if (!rest_) Provider::ThrowNotConfigured();
      rest_->HealthCheck();
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  integration::IntegrationID ID() const override { return Provider::kID; }

  // The requests for one compressed selector, started on `tasks`: one for all the pods of
  // a path, one per node.
  MetricPromises downloadMetricForEachTargetResource(const ProviderSelector& compressed,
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
        std::vector<std::optional<std::vector<MetricPoint>>> points;
        try {
          if (!rest) Provider::ThrowNotConfigured();
          points = Provider::PodListPoints(*rest, path, names);
        } catch (...) {
          PutMetrics(promises, {}, std::current_exception());
          return;
        }
        for (size_t i = 0; i < names.size(); ++i) {
          if (!points[i]) {
            promises[i].Put(
                std::nullopt,
                std::make_exception_ptr(std::runtime_error("can not get metrics for " + names[i])));
            continue;
          }
          promises[i].Put(ReportedMetric(kind, uids[i], std::move(*points[i]), metric_name),
                          nullptr);
        }
      });
      return promises;
    }

    for (size_t i = 0; i < n; ++i) {
      std::string path = compressed.Path + compressed.Resources[i] + "/metrics/" + metric_name;
      tasks.Run([rest, kind, uid = UidAt(compressed, i), metric_name, promise = promises[i],
                 path = std::move(path)] {
        std::optional<std::vector<MetricPoint>> points;
        try {
          if (!rest) Provider::ThrowNotConfigured();
          points = Provider::ObjectPoints(*rest, path);
        } catch (...) {
          promise.Put(std::nullopt, std::current_exception());
          return;
        }
        if (!points) {
          promise.Put(std::nullopt, nullptr);
          return;
        }
        promise.Put(ReportedMetric(kind, uid, std::move(*points), metric_name), nullptr);
      });
    }
    return promises;
  }

 private:
  std::shared_ptr<MetricRESTClient> rest_;
};

// The points of a provider's answer, its samples reduced to time and value.
template <class Point>
std::vector<MetricPoint> ToMetricPoints(const std::vector<Point>& in) {
  std::vector<MetricPoint> out;
  out.reserve(in.size());
  for (const Point& p : in) out.push_back({p.timestamp, p.value});
  return out;
}

template <class Client>
struct CreatedProviderClient {
  std::shared_ptr<Client> client;  // never null
  std::exception_ptr error;        // set: the client has no REST access
};

// With an address, or without a Kubernetes client: the remote form at that address (logged
// "Creating remote <display_name> client for <address>"); a client without REST access and
// the error when the address cannot be used. Otherwise the in-cluster form over the REST
// access `in_cluster` makes of the Kubernetes client (logged "Creating in-cluster
// <display_name> client").
template <class Client, class InCluster>
CreatedProviderClient<Client> CreateProviderClient(std::string_view display_name,
                                                   const std::string& host,
                                                   std::shared_ptr<kube::Client> k8s_client,
                                                   InCluster&& in_cluster) {
  if (!host.empty() || !k8s_client) {
    std::shared_ptr<kube::Client> remote;
    try {
      remote = NewRemoteProviderClient(host);
    } catch (...) {
      return {std::make_shared<Client>(nullptr), std::current_exception()};
    }
    logs::Stderrf("Creating remote {} client for {}", display_name, host);
    return {std::make_shared<Client>(std::make_shared<RemoteRESTClient>(std::move(remote))),
            nullptr};
  }
  logs::Stderrf("Creating in-cluster {} client", display_name);
  return {std::make_shared<Client>(in_cluster(std::move(k8s_client))), nullptr};
}

}  // namespace metric

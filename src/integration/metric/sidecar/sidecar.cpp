/*
 * Asks the sidecar for metric samples over REST and turns its JSON answers into MetricPoint lists.
 * PodListPoints and ObjectPoints both go through Fetch, which adds the URL prefix and decodes the
 * body by the field tables below. The first then lines the items up with the names it was given;
 * the second takes the first item alone. Nothing is caught here, so a decoding error reaches the
 * caller.
 */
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
  // Unsigned, so a negative or fractional number in the answer makes the decoder throw and the
  // whole answer is lost; null reads as 0.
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
  // "dataPoints" has no entry, so the decoder skips it as an unknown key.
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

SidecarMetricResultList Fetch(MetricRESTClient& rest, const std::string& path) {
  std::string body = rest.Get(kRequestPrefix + path);
  return json::Unmarshal<SidecarMetricResultList>(body);
}

}  // namespace

std::vector<sidecarSelector> getSidecarSelectors(const std::vector<ResourceSelector>& selectors,
                                                 const CachedResources& cached_resources) {
  return ToProviderSelectors(selectors, cached_resources, SidecarProvider::kName);
}

void SidecarProvider::ThrowNotConfigured() { throw std::runtime_error("Sidecar not configured"); }

std::vector<std::optional<std::vector<MetricPoint>>> SidecarProvider::PodListPoints(
    MetricRESTClient& rest, const std::string& path, const std::vector<std::string>& names) {
  SidecarMetricResultList answer = Fetch(rest, path);
  if (answer.items.size() != names.size()) {
    logs::Stderrf("received {} resources from sidecar instead of {}", answer.items.size(),
                  names.size());
  }
  // Keys and pointers borrow from `answer`, which must stay alive and unchanged while the map is
  // in use.
  std::unordered_map<std::string_view, const SidecarMetric*> by_name;
  for (const SidecarMetric& item : answer.items) {
    // Only the first uid counts, and try_emplace keeps the earlier item when two share it.
    if (!item.uids.empty()) by_name.try_emplace(item.uids.front(), &item);
  }
  // One slot per name, in the order asked: for names a, b, c and items c, a the result is a's
  // points, nullopt, c's points, with 2 against 3 logged.
  std::vector<std::optional<std::vector<MetricPoint>>> out(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    auto found = by_name.find(names[i]);
    if (found != by_name.end()) out[i] = ToMetricPoints(found->second->metric_points);
  }
  return out;
}

std::optional<std::vector<MetricPoint>> SidecarProvider::ObjectPoints(MetricRESTClient& rest,
                                                                      const std::string& path) {
  SidecarMetricResultList answer = Fetch(rest, path);
  // No item at all gives nullopt, whereas an item without samples is still converted.
  if (answer.items.empty()) return std::nullopt;
  return ToMetricPoints(answer.items.front().metric_points);
}

CreatedSidecarClient CreateSidecarClient(const std::string& host,
                                         std::shared_ptr<kube::Client> k8s_client,
                                         const std::string& sidecar_namespace) {
  return CreateProviderClient<sidecarClient>(
      "Sidecar", host, std::move(k8s_client), [&](std::shared_ptr<kube::Client> k8s) {
        // The lambda holds `sidecar_namespace` by reference, so it must not be kept beyond this
        // call.
        return std::make_shared<ServiceProxyRESTClient>(std::move(k8s), sidecar_namespace,
                                                        kSidecarServiceName);
      });
}

}  // namespace metric

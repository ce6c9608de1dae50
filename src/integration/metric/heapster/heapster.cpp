/*
 * Fetches Heapster answers under the model prefix, decodes their JSON into records private to this
 * code and hands back plain points of time and value. ProviderClient calls PodListPoints for one
 * path naming many pods and ObjectPoints for a single node, and passes whatever they throw to the
 * promises of that request. CreateHeapsterClient decides whether requests go through the service
 * proxy or to an address of their own.
 */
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

// These overloads tie JSON keys to members for the decoding in Fetch; a list is decoded through
// the overloads of its nested records, so a changed key is changed here.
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
T Fetch(MetricRESTClient& rest, const std::string& path) {
  // Nothing is caught here: a failed request or decoding leaves through the calling provider
  // method.
  std::string body = rest.Get(kRequestPrefix + path);
  return json::Unmarshal<T>(body);
}

}  // namespace

std::vector<heapsterSelector> getHeapsterSelectors(const std::vector<ResourceSelector>& selectors,
                                                   const CachedResources& cached_resources) {
  return ToProviderSelectors(selectors, cached_resources, HeapsterProvider::kName);
}

void HeapsterProvider::ThrowNotConfigured() {
  throw kube::StatusError(500, kube::kReasonInvalid, "Heapster not configured");
}

std::vector<std::optional<std::vector<MetricPoint>>> HeapsterProvider::PodListPoints(
    MetricRESTClient& rest, const std::string& path, const std::vector<std::string>& names) {
  auto answer = Fetch<HeapsterMetricResultList>(rest, path);
  // Items are paired with names by position alone, and the caller reads points[i] for each name,
  // so a shorter list would be indexed past its end. Three names and two items therefore fail the
  // whole request.
  if (answer.items.size() != names.size()) {
    throw std::runtime_error(
        fmt::format("Received invalid number of resources from heapster. Expected {} received {}",
                    names.size(), answer.items.size()));
  }
  std::vector<std::optional<std::vector<MetricPoint>>> out;
  out.reserve(names.size());
  for (const HeapsterMetricResult& result : answer.items) {
    // An item with no samples becomes an empty vector, not nullopt, so its pod gets a metric
    // without points and not an error.
    out.emplace_back(ToMetricPoints(result.metrics));
  }
  return out;
}

std::optional<std::vector<MetricPoint>> HeapsterProvider::ObjectPoints(MetricRESTClient& rest,
                                                                       const std::string& path) {
  // The optional is always set, so a node without samples also yields an empty metric.
  return ToMetricPoints(Fetch<HeapsterMetricResult>(rest, path).metrics);
}

CreatedHeapsterClient CreateHeapsterClient(const std::string& host,
                                           std::shared_ptr<kube::Client> k8s_client) {
  return CreateProviderClient<heapsterClient>(
      "Heapster", host, std::move(k8s_client), [](std::shared_ptr<kube::Client> k8s) {
        // With this prefix the path "nodes/n1/metrics/cpu" is requested behind the proxy as
        // "/api/v1/model/nodes/n1/metrics/cpu".
        return std::make_shared<ServiceProxyRESTClient>(std::move(k8s), "kube-system", "heapster",
                                                        "/api/v1");
      });
}

}  // namespace metric

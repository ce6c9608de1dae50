// The heapster client (`heapsterClient`), a MetricClient for the older heapster service.
// It follows the sidecar client step for step (selectors, compression, mapping back, sums)
// and differs in its requests ("/model/" + path; in-cluster through the proxy of service
// "heapster" in "kube-system" with "/api/v1" before it) and its answers (one result per
// object; a pod list matched by position). The server never configures it. Thread-safe.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "integration/metric/api.h"
#include "integration/metric/common/download.h"
#include "integration/metric/common/provider_client.h"
#include "integration/metric/common/rest.h"
#include "integration/metric/common/selector.h"
#include "kube/client.h"

namespace metric {

using HeapsterRESTClient = MetricRESTClient;
using heapsterSelector = ProviderSelector;

// What heapster does its own way: a kube::StatusError 500 "Invalid" "Heapster not configured"
// without REST access; requests under "/model/"; a pod-list answer matched by position (a
// count other than the one asked fails every pod of the request), one result per object.
struct HeapsterProvider {
  static constexpr std::string_view kName = "heapster";
  static constexpr const char* kID = integration::kHeapsterIntegrationID;
  [[noreturn]] static void ThrowNotConfigured();
  static std::vector<std::optional<std::vector<MetricPoint>>> PodListPoints(
      MetricRESTClient& rest, const std::string& path, const std::vector<std::string>& names);
  static std::optional<std::vector<MetricPoint>> ObjectPoints(MetricRESTClient& rest,
                                                              const std::string& path);
};

using heapsterClient = ProviderClient<HeapsterProvider>;

std::vector<heapsterSelector> getHeapsterSelectors(const std::vector<ResourceSelector>& selectors,
                                                   const CachedResources& cached_resources);

using CreatedHeapsterClient = CreatedProviderClient<heapsterClient>;

// The remote form with an address or without a Kubernetes client ("Creating remote
// Heapster client for <address>"), else the in-cluster form ("Creating in-cluster Heapster
// client").
CreatedHeapsterClient CreateHeapsterClient(const std::string& host,
                                           std::shared_ptr<kube::Client> k8s_client);

}  // namespace metric

// The metrics sidecar client (`sidecarClient`), a MetricClient: pods of one namespace are
// asked in one request per call ("/api/v1/quillmark/namespaces/<ns>/pod-list/<a,b>/metrics/
// <metric>"), nodes one request each ("/api/v1/quillmark/nodes/<name>/metrics/<metric>");
// the answers are mapped back to the selectors by UID and summed for objects made of pods.
// It keeps no state between calls. Thread-safe.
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

inline constexpr const char* kSidecarServiceName = "quillmark-metrics-scraper";

using SidecarRESTClient = MetricRESTClient;
using sidecarSelector = ProviderSelector;

// What the sidecar does its own way: "Sidecar not configured" (std::runtime_error) without
// REST access; requests under "/api/v1/quillmark/"; a pod-list answer matched by name (a
// count other than the one asked is logged), an object's answer empty when it has no data.
struct SidecarProvider {
  static constexpr std::string_view kName = "sidecar";
  static constexpr const char* kID = integration::kSidecarIntegrationID;
  [[noreturn]] static void ThrowNotConfigured();
  static std::vector<std::optional<std::vector<MetricPoint>>> PodListPoints(
      MetricRESTClient& rest, const std::string& path, const std::vector<std::string>& names);
  static std::optional<std::vector<MetricPoint>> ObjectPoints(MetricRESTClient& rest,
                                                              const std::string& path);
};

using sidecarClient = ProviderClient<SidecarProvider>;

std::vector<sidecarSelector> getSidecarSelectors(const std::vector<ResourceSelector>& selectors,
                                                 const CachedResources& cached_resources);

using CreatedSidecarClient = CreatedProviderClient<sidecarClient>;

// With an address, or without a Kubernetes client: the remote form at that address
// (logged "Creating remote Sidecar client for <address>"). Otherwise the in-cluster form
// through the API server's service proxy to service "quillmark-metrics-scraper" of
// `sidecar_namespace` (logged "Creating in-cluster Sidecar client").
CreatedSidecarClient CreateSidecarClient(const std::string& host,
                                         std::shared_ptr<kube::Client> k8s_client,
                                         const std::string& sidecar_namespace);

}  // namespace metric

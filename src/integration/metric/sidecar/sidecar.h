// The metrics sidecar client (`sidecarClient`), a MetricClient: pods of one namespace are
// asked in one request per call ("/api/v1/quillmark/namespaces/<ns>/pod-list/<a,b>/metrics/
// <metric>"), nodes one request each ("/api/v1/quillmark/nodes/<name>/metrics/<metric>");
// the answers are mapped back to the selectors by UID and summed for objects made of pods.
// It keeps no state between calls. Thread-safe.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "integration/metric/api.h"
#include "integration/metric/common/download.h"
#include "integration/metric/common/rest.h"
#include "integration/metric/common/selector.h"
#include "kube/client.h"

namespace metric {

inline constexpr const char* kSidecarServiceName = "quillmark-metrics-scraper";

using SidecarRESTClient = MetricRESTClient;
using sidecarSelector = ProviderSelector;

class sidecarClient : public MetricClient {
 public:
  // `rest` null: a client without REST access, whose health check always fails.
  explicit sidecarClient(std::shared_ptr<SidecarRESTClient> rest) : rest_(std::move(rest)) {}

  // Returns when every request it made has finished; the promises are filled.
  MetricPromises DownloadMetric(const std::vector<ResourceSelector>& selectors,
                                const std::string& metric_name,
                                const CachedResources& cached_resources) override;
  // "Sidecar not configured" without REST access, else the REST access's health check.
  std::exception_ptr HealthCheck() override;
  integration::IntegrationID ID() const override { return integration::kSidecarIntegrationID; }

  // The requests for one compressed selector, started on `tasks`: one for all the pods of
  // a path, one per node (`downloadMetricForEachTargetResource`).
  MetricPromises downloadMetricForEachTargetResource(const sidecarSelector& compressed,
                                                     const std::string& metric_name,
                                                     TaskGroup& tasks) const;

 private:
  std::shared_ptr<SidecarRESTClient> rest_;
};

std::vector<sidecarSelector> getSidecarSelectors(const std::vector<ResourceSelector>& selectors,
                                                 const CachedResources& cached_resources);

struct CreatedSidecarClient {
  std::shared_ptr<sidecarClient> client;  // never null
  std::exception_ptr error;               // set: the client has no REST access
};

// With an address, or without a Kubernetes client: the remote form at that address
// (logged "Creating remote Sidecar client for <address>"). Otherwise the in-cluster form
// through the API server's service proxy to service "quillmark-metrics-scraper" of
// `sidecar_namespace` (logged "Creating in-cluster Sidecar client").
CreatedSidecarClient CreateSidecarClient(const std::string& host,
                                         std::shared_ptr<kube::Client> k8s_client,
                                         const std::string& sidecar_namespace);

}  // namespace metric

// The heapster client (`heapsterClient`), a MetricClient for the older heapster service.
// It follows the sidecar client step for step (selectors, compression, mapping back, sums)
// and differs in its requests ("/model/" + path; in-cluster through the proxy of service
// "heapster" in "kube-system" with "/api/v1" before it) and its answers (one result per
// object; a pod list matched by position). The server never configures it. Thread-safe.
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

using HeapsterRESTClient = MetricRESTClient;
using heapsterSelector = ProviderSelector;

class heapsterClient : public MetricClient {
 public:
  // `rest` null: a client without REST access, whose health check always fails.
  explicit heapsterClient(std::shared_ptr<HeapsterRESTClient> rest) : rest_(std::move(rest)) {}

  MetricPromises DownloadMetric(const std::vector<ResourceSelector>& selectors,
                                const std::string& metric_name,
                                const CachedResources& cached_resources) override;
  // Without REST access a kube::StatusError 500 "Invalid" "Heapster not configured".
  std::exception_ptr HealthCheck() override;
  integration::IntegrationID ID() const override { return integration::kHeapsterIntegrationID; }

  MetricPromises downloadMetricForEachTargetResource(const heapsterSelector& compressed,
                                                     const std::string& metric_name,
                                                     TaskGroup& tasks) const;

 private:
  std::shared_ptr<HeapsterRESTClient> rest_;
};

std::vector<heapsterSelector> getHeapsterSelectors(const std::vector<ResourceSelector>& selectors,
                                                   const CachedResources& cached_resources);

struct CreatedHeapsterClient {
  std::shared_ptr<heapsterClient> client;  // never null
  std::exception_ptr error;                // set: the client has no REST access
};

// The remote form with an address or without a Kubernetes client ("Creating remote
// Heapster client for <address>"), else the in-cluster form ("Creating in-cluster Heapster
// client").
CreatedHeapsterClient CreateHeapsterClient(const std::string& host,
                                           std::shared_ptr<kube::Client> k8s_client);

}  // namespace metric

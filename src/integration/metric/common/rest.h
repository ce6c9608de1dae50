// How a provider client reaches its provider: through the API server's service proxy (the
// in-cluster form) or at an address of its own (the remote form). Both are GETs of a path
// whose segments the Kubernetes client escapes; failures throw kube::StatusError (a non-2xx
// answer with its status, or the transport's error). Thread-safe: shared by every download
// task of every request.
#pragma once

#include <memory>
#include <string>

#include "kube/client.h"

namespace metric {

class MetricRESTClient {
 public:
  virtual ~MetricRESTClient() = default;
  // The body of a GET of `path` ("/api/v1/quillmark/nodes/n/metrics/cpu/usage_rate").
  virtual std::string Get(const std::string& path) = 0;
  // A GET of "/healthz"; throws when it fails.
  virtual void HealthCheck() = 0;
};

// GET /api/v1/namespaces/<ns>/services/<service>/proxy + `prefix` + path.
class ServiceProxyRESTClient : public MetricRESTClient {
 public:
  ServiceProxyRESTClient(std::shared_ptr<kube::Client> client, std::string ns, std::string service,
                         std::string prefix = "");
  std::string Get(const std::string& path) override;
  void HealthCheck() override;

 private:
  std::string Proxy(const std::string& path);

  std::shared_ptr<kube::Client> client_;
  std::string namespace_, service_, prefix_;
};

// GET of the client's server followed by the path.
class RemoteRESTClient : public MetricRESTClient {
 public:
  explicit RemoteRESTClient(std::shared_ptr<kube::Client> client);
  std::string Get(const std::string& path) override;
  void HealthCheck() override;

 private:
  std::shared_ptr<kube::Client> client_;
};

// A client for a provider at `address` ("http://host:port"), with client-side rate limits
// lifted (1e6 per second, burst 1e6). Throws kube::StatusError or kube::ConfigError when
// the address cannot be used.
std::shared_ptr<kube::Client> NewRemoteProviderClient(const std::string& address);

}  // namespace metric

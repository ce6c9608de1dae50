/*
 * Sends the GETs of the provider clients through a Kubernetes client and returns the bodies as
 * strings. One form goes through the proxy subresource of a service and puts its prefix before
 * each metric path; the other appends the path to the server its client was configured with. An
 * error from the client passes through to the caller in both.
 */
#include "integration/metric/common/rest.h"

#include <utility>

namespace metric {
namespace {

constexpr const char* kHealthzPath = "/healthz";

}  // namespace

ServiceProxyRESTClient::ServiceProxyRESTClient(std::shared_ptr<kube::Client> client, std::string ns,
                                               std::string service, std::string prefix)
    : client_(std::move(client)),
      namespace_(std::move(ns)),
      service_(std::move(service)),
      prefix_(std::move(prefix)) {}

std::string ServiceProxyRESTClient::Proxy(const std::string& path) {
  return client_->CoreV1()
      .Get()
      .Namespace(namespace_)
      .Resource("services")
      .Name(service_)
      .SubResource("proxy")
      .Suffix(path)
      .Do();
}

std::string ServiceProxyRESTClient::Get(const std::string& path) { return Proxy(prefix_ + path); }

// Calls Proxy and not Get, which leaves the prefix out: with "/api/v1" as prefix the request is
// still "/healthz".
void ServiceProxyRESTClient::HealthCheck() { Proxy(kHealthzPath); }

RemoteRESTClient::RemoteRESTClient(std::shared_ptr<kube::Client> client)
    : client_(std::move(client)) {}

std::string RemoteRESTClient::Get(const std::string& path) {
  return kube::Request::ServerPath(client_->core(), "GET", {}).Suffix(path).Do();
}

void RemoteRESTClient::HealthCheck() { Get(kHealthzPath); }

std::shared_ptr<kube::Client> NewRemoteProviderClient(const std::string& address) {
  kube::Config config;
  config.host = address;
  config.qps = 1e6;
  config.burst = 1000000;
  return std::make_shared<kube::Client>(std::move(config));
}

}  // namespace metric

/*
 * Builds the shared clients in the constructor and hands out the same ones afterwards. The
 * in-cluster attempt fills `inClusterConfig` or leaves it empty, and initInsecureClients then
 * picks between the explicit settings and that value. VerberClient combines the two clients with a
 * discovery request for the API-extensions version. The free functions at the end work without a
 * manager.
 */
#include "client/manager.h"

#include <fmt/format.h>

#include "util/log.h"

namespace client {

namespace {
constexpr std::string_view kApiExtensionsGroup = "apiextensions.k8s.io";
}  // namespace

void ApplyManagerSettings(kube::Config& config) {
  config.qps = 1e6;
  config.burst = 1000000;
  // Recorded as configured; the transport speaks JSON only (no protobuf codec here).
  config.content_type = "application/vnd.kubernetes.protobuf";
  config.user_agent = kube::DefaultUserAgent();
}

clientManager::clientManager(std::string kube_config_path, std::string apiserver_host,
                             std::string in_cluster_root)
    : kubeConfigPath(std::move(kube_config_path)), apiserverHost(std::move(apiserver_host)) {
  // An exception from here leaves the constructor, so no manager without clients can exist.
  init(in_cluster_root);
}

void clientManager::init(const std::string& in_cluster_root) {
  // Has to run first: initInsecureClients reads `inClusterConfig` and throws when both settings
  // and that value are empty.
  initInClusterConfig(in_cluster_root);
  initInsecureClients();
}

void clientManager::initInClusterConfig(const std::string& in_cluster_root) {
  if (!kubeConfigPath.empty() || !apiserverHost.empty()) {
    logs::Stderrf("Skipping in-cluster config");
    return;
  }
  logs::Stderrf("Using in-cluster config to connect to apiserver");
  try {
    inClusterConfig = kube::InClusterConfig(in_cluster_root);
  } catch (const std::exception& e) {
    // Not rethrown: the empty optional records the failure, and initInsecureClients answers it
    // with a StatusError 500.
    logs::Stderrf("Could not init in cluster config: {}", e.what());
  }
}

kube::Config clientManager::buildConfigFromFlags() const {
  kube::LoadOptions opts;
  opts.server = apiserverHost;
  if (!kubeConfigPath.empty()) return kube::LoadKubeconfig(kubeConfigPath, opts);
  return kube::LoadKubeconfigFiles({}, opts);
}

void clientManager::initInsecureClients() {
  kube::Config cfg;
  // The same test as in initInClusterConfig, so the in-cluster value is considered only when both
  // settings are empty. Unlike BuildK8sConfig, this path does not go on to the default kubeconfig
  // files.
  if (!kubeConfigPath.empty() || !apiserverHost.empty()) {
    cfg = buildConfigFromFlags();
  } else if (inClusterConfig) {
    cfg = *inClusterConfig;
  } else {
    throw kube::StatusError(500, kube::kReasonInvalid, "could not create client config");
  }
  // Applied before the configuration is stored and the clients are made, so all three share these
  // settings. `inClusterConfig` itself stays as loaded.
  ApplyManagerSettings(cfg);
  insecureConfig_ = cfg;
  insecureClient = std::make_shared<kube::Client>(cfg);
  insecureAPIExtensionsClient = std::make_shared<kube::Client>(cfg);
}

std::shared_ptr<kube::Client> clientManager::APIExtensionsClient(const void* req) {
  // The pointer is only compared with null, never read, so every request gets the same client.
  if (req == nullptr) {
    throw kube::StatusError(400, kube::kReasonBadRequest, "request can not be nil!");
  }
  return insecureAPIExtensionsClient;
}

std::shared_ptr<kube::Client> clientManager::Client(const void* req) {
  if (req == nullptr) {
    throw kube::StatusError(400, kube::kReasonBadRequest, "request can not be nil");
  }
  return insecureClient;
}

std::shared_ptr<kube::Client> clientManager::InsecureClient() { return insecureClient; }

VerberClients clientManager::VerberClient(const void* req, kube::Config config) {
  // Both accessors reject a null `req`, which stops the call before discovery is asked.
  std::shared_ptr<kube::Client> k8s = Client(req);
  std::shared_ptr<kube::Client> ext = APIExtensionsClient(req);
  // Sends a discovery request. If it fails, the whole call fails, even for a caller that wants
  // only a core resource.
  kube::RESTClient ext_rest = GetExtensionsAPIRestClient(*ext);
  VerberClients v;
  v.client = k8s->CoreV1();
  v.apps_client = k8s->AppsV1();
  v.batch_client = k8s->BatchV1();
  v.beta_batch_client = k8s->BatchV1beta1();
  v.autoscaling_client = k8s->AutoscalingV1();
  v.storage_client = k8s->StorageV1();
  v.rbac_client = k8s->RbacV1();
  v.networking_client = k8s->NetworkingV1();
  v.api_extensions_client = std::move(ext_rest);
  // The caller's configuration, not `insecureConfig_`. The verber uses it for its own discovery
  // and for custom resource clients.
  v.config = std::move(config);
  return v;
}

std::string GetExtensionsAPIVersion(kube::Client& client) {
  for (const kube::APIGroup& g : client.ServerGroups()) {
    // The server's own preference counts: a group offering v1 and v1beta1 with v1 preferred gives
    // "v1".
    if (g.name == kApiExtensionsGroup) return g.preferred_version.version;
  }
  throw kube::StatusError(404, kube::kReasonNotFound,
                          "supported version for extensions api not found");
}

kube::RESTClient GetExtensionsAPIRestClient(kube::Client& client) {
  std::string version = GetExtensionsAPIVersion(client);
  if (version == "v1") return client.ApiextensionsV1();
  throw kube::StatusError(404, kube::kReasonNotFound,
                          fmt::format("unsupported extensions api version: {}", version));
}

kube::RESTClient NewRESTClient(kube::Config& config, std::string_view group,
                               std::string_view version) {
  // Written into the caller's object, so a configuration needed again must be passed as a copy, as
  // ResolveCustomResource does.
  config.group = std::string(group);
  config.version = std::string(version);
  config.api_path = "/apis";
  config.content_type = "application/json";
  kube::Client client(config);
  return kube::RESTClient(client.core(), "/apis", std::string(group), std::string(version));
}

}  // namespace client

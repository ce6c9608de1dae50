// The cluster access manager: turns the two connection settings (kubeconfig path and API
// server address) into API clients shared by every caller, and hands out the REST clients
// a resource verber needs. Built once at start-up and per YAML action; never changed
// after creation, so its clients are used by many requests at once.
// Failures throw kube::StatusError (or kube::ConfigError while loading a kubeconfig).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kube/client.h"
#include "kube/config.h"

namespace client {

// The REST clients of a resource verber and the configuration it was made with.
struct VerberClients {
  kube::RESTClient client;                         // core, v1
  kube::RESTClient apps_client;                    // apps/v1
  kube::RESTClient batch_client;                   // batch/v1
  kube::RESTClient beta_batch_client;              // batch/v1beta1
  kube::RESTClient autoscaling_client;             // autoscaling/v1
  kube::RESTClient storage_client;                 // storage.k8s.io/v1
  kube::RESTClient rbac_client;                    // rbac.authorization.k8s.io/v1
  kube::RESTClient networking_client;              // networking.k8s.io/v1
  kube::RESTClient api_extensions_client;          // apiextensions.k8s.io, discovered version (v1)
  std::optional<kube::RESTClient> plugins_client;  // none
  kube::Config config;
};

class ClientManager {
 public:
  virtual ~ClientManager() = default;
  // `req` is the request's context; only its presence matters (null = no request).
  virtual std::shared_ptr<kube::Client> APIExtensionsClient(const void* req) = 0;
  virtual std::shared_ptr<kube::Client> Client(const void* req) = 0;
  virtual std::shared_ptr<kube::Client> InsecureClient() = 0;
  virtual VerberClients VerberClient(const void* req, kube::Config config) = 0;
};

class clientManager : public ClientManager {
 public:
  // Runs init: in-cluster config when both settings are empty, then the shared config
  // and clients. Throws on failure.
  clientManager(std::string kube_config_path, std::string apiserver_host,
                std::string in_cluster_root = "/");

  std::shared_ptr<kube::Client> APIExtensionsClient(const void* req) override;
  std::shared_ptr<kube::Client> Client(const void* req) override;
  std::shared_ptr<kube::Client> InsecureClient() override;
  VerberClients VerberClient(const void* req, kube::Config config) override;

  const kube::Config& insecureConfig() const { return insecureConfig_; }

 private:
  void init(const std::string& in_cluster_root);
  void initInClusterConfig(const std::string& in_cluster_root);
  void initInsecureClients();
  kube::Config buildConfigFromFlags() const;

  std::string kubeConfigPath;
  std::string apiserverHost;
  std::optional<kube::Config> inClusterConfig;
  kube::Config insecureConfig_;
  std::shared_ptr<kube::Client> insecureClient;
  std::shared_ptr<kube::Client> insecureAPIExtensionsClient;
};

// The preferred version of the API-extensions group (discovery); StatusError 404 when the
// group is missing.
std::string GetExtensionsAPIVersion(kube::Client& client);
// The REST client for that version; StatusError 404 "unsupported extensions api version:
// <v>" for anything but v1.
kube::RESTClient GetExtensionsAPIRestClient(kube::Client& client);
// A REST client for a custom resource group; sets group, version, API path "/apis" and the
// JSON content type in `config` (changed in place, as callers expect).
kube::RESTClient NewRESTClient(kube::Config& config, std::string_view group,
                               std::string_view version);

// The shared configuration applied on top of any loaded one (qps, burst, user agent).
void ApplyManagerSettings(kube::Config& config);

}  // namespace client

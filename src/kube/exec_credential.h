// Exec credential plugins (client.authentication.k8s.io v1 and v1beta1): runs the plugin
// with KUBERNETES_EXEC_INFO in its environment, under a deadline, and caches its answer
// until the expiry it gives (or for the life of the object when it gives none).
// Thread-safe: many request threads may ask at once; one plugin run serves them all.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kube/config.h"

namespace kube {

struct ExecCredential {
  std::string token;
  std::string cert_pem;  // clientCertificateData
  std::string key_pem;   // clientKeyData
  std::optional<std::chrono::system_clock::time_point> expiry;
  uint64_t generation = 0;  // which run produced it (for OnUnauthorized)
};

class ExecAuthenticator {
 public:
  // `cluster` gives spec.cluster when the plugin asks for cluster info.
  ExecAuthenticator(ExecConfig exec, const Config& cluster);

  // The cached credential, or a fresh one when none is cached or it has expired.
  // Throws ConfigError ("getting credentials: exec: ...") when the plugin fails.
  ExecCredential Get();
  // After a 401 with `used`: drops the cache so the next Get runs the plugin again
  // (only when `used` is still the cached one).
  void OnUnauthorized(const ExecCredential& used);

  // The KUBERNETES_EXEC_INFO text handed to the plugin.
  std::string ExecInfo() const;

 private:
  ExecCredential Run() const;

  ExecConfig exec_;
  std::string server_, tls_server_name_, ca_pem_;
  bool insecure_ = false;
  std::mutex mu_;
  std::optional<ExecCredential> cached_;
  uint64_t generation_ = 0;
};

}  // namespace kube

// The cluster-access functions handlers call on every request. Each call reads
// `k8s_host` and `kubeconfig_file` from the given configuration and builds new objects;
// nothing is cached (the transports underneath are shared, so no handshake per call).
// They fail with util::ActionError (400, "KubeConfig内容错误" or "创建Client失败！") after
// the underlying error has been logged.
#pragma once

#include <memory>
#include <string>

#include "client/manager.h"
#include "kube/client.h"
#include "kube/config.h"
#include "util/config.h"

namespace client {

std::shared_ptr<kube::Client> GetK8sClientByKubeconfig(const util::Config& conf);
kube::Config GetK8sConfig(const util::Config& conf);
// A new, initialised manager for `k8s_host` and `kubeconfig_file`; throws on failure.
std::unique_ptr<ClientManager> GetClientManager(const util::Config& conf);

// The configuration as GetK8sConfig builds it, from explicit settings (tests; the
// in-cluster files are looked for under `in_cluster_root`). Throws kube::ConfigError.
kube::Config BuildK8sConfig(const std::string& kubeconfig_file, const std::string& k8s_host,
                            const std::string& in_cluster_root = "/");

}  // namespace client

/*
 * Turns the two connection settings into a configuration, a client or a manager. BuildK8sConfig
 * chooses where the configuration comes from; GetK8sConfig and GetK8sClientByKubeconfig call it,
 * log what it throws and raise a 400 ActionError instead. GetClientManager leaves that choice to
 * the manager's constructor.
 */
#include "client/cluster.h"

#include "util/action_error.h"
#include "util/config.h"
#include "util/log.h"

namespace client {

namespace {
constexpr const char* kKubeConfigError = "KubeConfig内容错误";
constexpr const char* kCreateClientError = "创建Client失败！";
}  // namespace

kube::Config BuildK8sConfig(const std::string& kubeconfig_file, const std::string& k8s_host,
                            const std::string& in_cluster_root) {
  kube::LoadOptions opts;
  // The host goes along with either kind of load below, so with both settings present the file is
  // read and the host is passed as `server`.
  opts.server = k8s_host;
  if (kubeconfig_file.empty() && k8s_host.empty()) {
    // Neither setting: the pod's service account first, then the usual kubeconfig files.
    try {
      return kube::InClusterConfig(in_cluster_root);
    } catch (const std::exception& e) {
      logs::Stderrf("error creating inClusterConfig, falling back to default config: {}", e.what());
    }
    return kube::LoadDefaultKubeconfig(opts);
  }
  if (!kubeconfig_file.empty()) return kube::LoadKubeconfig(kubeconfig_file, opts);
  // Reached only with a host and no file: the path list is empty and `opts.server` is the one
  // setting supplied.
  return kube::LoadKubeconfigFiles({}, opts);
}

kube::Config GetK8sConfig(const util::Config& conf) {
  try {
    return BuildK8sConfig(conf.String("kubeconfig_file"), conf.String("k8s_host"));
  } catch (const std::exception& e) {
    LOG_ERROR(e.what());
    throw util::ActionError(400, kKubeConfigError);
  }
}

std::shared_ptr<kube::Client> GetK8sClientByKubeconfig(const util::Config& conf) {
  std::string path = conf.String("kubeconfig_file");
  std::string host = conf.String("k8s_host");
  // Declared outside the try blocks so that loading and client creation can fail separately. Both
  // give code 400; only the text tells which stage failed.
  kube::Config config;
  try {
    config = BuildK8sConfig(path, host);
  } catch (const std::exception& e) {
    LOG_ERROR(e.what());
    throw util::ActionError(400, kKubeConfigError);
  }
  std::shared_ptr<kube::Client> client;
  try {
    client = std::make_shared<kube::Client>(config);
  } catch (const std::exception& e) {
    LOG_ERROR(e.what());
    throw util::ActionError(400, kCreateClientError);
  }
  // The settings as configured, not the address they resolved to.
  LOG_INFO("k8s api host:", host, "kubeconfig_file_path", path);
  return client;
}

std::unique_ptr<ClientManager> GetClientManager(const util::Config& conf) {
  return std::make_unique<clientManager>(conf.String("kubeconfig_file"), conf.String("k8s_host"));
}

}  // namespace client

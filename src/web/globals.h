// Process-wide state built during start-up and read-only afterwards (shared by request
// threads without locks).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace kube {
class Client;
}
namespace integration {
class IntegrationManager;
}

namespace web {

struct Globals {
  std::string run_mode = "prod";  // `RunMode`: "dev" or "prod"
  // `WebSocketPingInterval`: every WebSocket pings this often and is closed after two
  // intervals without a word from the peer.
  std::chrono::milliseconds ws_ping_interval{std::chrono::seconds(30)};
  // `K8sClientSet`: the start-up Kubernetes client (may be null) and `K8sClusterError`,
  // the error met while building it (nullopt on success).
  std::shared_ptr<kube::Client> k8s_client_set;
  std::optional<std::string> k8s_cluster_error;
  // `IManager`: the integration manager (its metric manager serves the views' metrics).
  std::shared_ptr<integration::IntegrationManager> imanager;
};

const Globals& G();
Globals& MutableGlobals();  // start-up only

}  // namespace web

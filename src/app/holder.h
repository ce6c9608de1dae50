// Built-in settings, fixed at start-up (no command line fills them).
#pragma once

#include <chrono>
#include <string>

namespace app {

struct Holder {
  std::chrono::seconds metric_client_check_period{30};
  std::string sidecar_host;       // empty: reach the sidecar through the API server's proxy
  std::string sidecar_namespace;  // POD_NAMESPACE, or "kube-system"
};

const Holder& GetHolder();
void FillHolder();

}  // namespace app

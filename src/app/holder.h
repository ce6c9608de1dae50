// Built-in settings, fixed at start-up (no command line fills them).
#pragma once

#include <chrono>
#include <string>

#include "util/config.h"

namespace app {

struct Holder {
  // How often the metric client's health is checked. 30 s; the app.conf key
  // `metric_client_check_period` (whole seconds, positive) shortens it for tests.
  std::chrono::seconds metric_client_check_period{30};
  std::string sidecar_host;       // empty: reach the sidecar through the API server's proxy
  std::string sidecar_namespace;  // POD_NAMESPACE, or "kube-system"
};

const Holder& GetHolder();
void FillHolder(const util::Config& conf);

}  // namespace app

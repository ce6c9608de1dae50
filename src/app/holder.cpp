#include "app/holder.h"

#include <cstdlib>

namespace app {
namespace {
Holder& Mutable() {
  static Holder h;
  return h;
}
}  // namespace

const Holder& GetHolder() { return Mutable(); }

void FillHolder() {
  Holder& h = Mutable();
  h.metric_client_check_period = std::chrono::seconds(30);
  h.sidecar_host.clear();
  const char* ns = std::getenv("POD_NAMESPACE");
  h.sidecar_namespace = (ns && *ns) ? ns : "kube-system";
}

}  // namespace app

#include "app/holder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace app {
namespace {
constexpr int64_t kYearSeconds = 365LL * 24 * 3600;

Holder& Mutable() {
  static Holder h;
  return h;
}
}  // namespace

const Holder& GetHolder() { return Mutable(); }

void FillHolder(const util::Config& conf) {
  Holder& h = Mutable();
  // A period that is not positive is ignored; a huge one is capped at a year so that the
  // task's deadline stays within the clock's range.
  const int64_t period = conf.IntOr("metric_client_check_period", 30);
  h.metric_client_check_period =
      std::chrono::seconds(period > 0 ? std::min<int64_t>(period, kYearSeconds) : 30);
  h.sidecar_host.clear();
  const char* ns = std::getenv("POD_NAMESPACE");
  h.sidecar_namespace = (ns && *ns) ? ns : "kube-system";
}

}  // namespace app

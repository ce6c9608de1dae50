// The metrics sidecar behind the API server's service proxy: GETs of
// /api/v1/namespaces/<ns>/services/<service>/proxy/<path> reach it when the service object
// exists. For "quillmark-metrics-scraper" it answers "/healthz" and the metric requests
//   /api/v1/quillmark/namespaces/<ns>/pod-list/<a,b,...>/metrics/<metric>
//   /api/v1/quillmark/nodes/<name>/metrics/<metric>
// with series derived from the objects it holds ("cpu/usage_rate" in millicores,
// "memory/usage" in bytes): 15 samples a minute apart ending at the time base, each item
// {"metricName","metricPoints":[{"timestamp","value"}],"dataPoints":[{"x","y"}],
// "uids":[<name>]}. Pods that are not Running and objects it does not hold get no item.
// Other proxied services answer 503 (no endpoints), as a real cluster without them would.
//
// It counts what it receives; GET /debug/sidecar answers {"healthz":n,"podList":n,
// "node":n,"requests":[<the last 1000 paths>]}, GET /debug/sidecar/in-flight {"now":n,
// "max":n} (metric requests being answered, and the most at once), and DELETE
// /debug/sidecar resets both. With a latency each metric answer takes that long, holding a
// server thread.
// Down and up while running: a fault rule on the proxy path (faults apply before routing,
// so a refused request is not counted). Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "api.h"
#include "store.h"

namespace ksim {

struct SidecarOptions {
  // End of every series, in seconds since the epoch; 0: the current minute.
  int64_t time_base = 0;
  // How long each metric answer takes, in milliseconds.
  int64_t latency_ms = 0;
};

class Sidecar {
 public:
  Sidecar(const Store& store, SidecarOptions opts) : store_(store), opts_(opts) {}
  // Adds the proxy and debug routes.
  void Register(Router& router);

 private:
  Response Proxy(const Request& req);
  Response Debug(const Request& req);
  Response Metrics(const std::vector<std::string>& seg, const std::string& path);
  std::string PodItem(const std::string& ns, const std::string& name, const std::string& metric,
                      int64_t end) const;
  std::string NodeItem(const std::string& name, const std::string& metric, int64_t end) const;
  void Count(const std::string& path, int64_t* counter);

  const Store& store_;
  SidecarOptions opts_;
  std::mutex mu_;
  int64_t healthz_ = 0, pod_list_ = 0, node_ = 0;
  int64_t in_flight_ = 0, max_in_flight_ = 0;
  std::deque<std::string> recent_;
};

}  // namespace ksim

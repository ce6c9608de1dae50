// A provider reached through our own REST interface: canned bodies by path, every request
// recorded. Paths without a body answer a 404 StatusError, as a missing proxy target does.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "integration/metric/api.h"
#include "integration/metric/common/rest.h"
#include "kube/status_error.h"
#include "kube/time.h"

namespace metric_testing {

class FakeRESTClient : public metric::MetricRESTClient {
 public:
  void Answer(std::string path, std::string body) {
    std::lock_guard lock(mu_);
    answers_[std::move(path)] = std::move(body);
  }
  void SetHealthy(bool healthy) {
    std::lock_guard lock(mu_);
    healthy_ = healthy;
  }

  std::string Get(const std::string& path) override {
    std::lock_guard lock(mu_);
    requests_.push_back(path);
    auto it = answers_.find(path);
    if (it == answers_.end()) throw kube::StatusError(404, kube::kReasonNotFound, "no " + path);
    return it->second;
  }
  void HealthCheck() override {
    std::lock_guard lock(mu_);
    requests_.push_back("/healthz");
    if (!healthy_) throw kube::StatusError(503, "ServiceUnavailable", "sidecar down");
  }

  // In the order they were made (the order of concurrent ones is the scheduler's).
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> answers_;
  std::vector<std::string> requests_;
  bool healthy_ = true;
};

// The JSON of samples: [{"timestamp":"<RFC 3339>","value":v}, ...] from (seconds, value).
inline std::string SamplesJson(const std::vector<std::pair<int64_t, uint64_t>>& samples) {
  std::string out = "[";
  for (size_t i = 0; i < samples.size(); ++i) {
    out += (i ? "," : "") + std::string("{\"timestamp\":\"") +
           kube::Time::FromUnix(samples[i].first).Rfc3339() +
           "\",\"value\":" + std::to_string(samples[i].second) + "}";
  }
  return out + "]";
}

inline std::vector<metric::MetricPoint> Samples(
    const std::vector<std::pair<int64_t, uint64_t>>& samples) {
  std::vector<metric::MetricPoint> out;
  for (const auto& [x, v] : samples) out.push_back({kube::Time::FromUnix(x), v});
  return out;
}

}  // namespace metric_testing

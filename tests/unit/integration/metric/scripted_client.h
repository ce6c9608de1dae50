// A provider client of our own interface for the managers' tests.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "integration/metric/api.h"

namespace metric_testing {

// A provider client of our own interface whose health checks follow a script (true =
// healthy; the last answer repeats) and which tells how many checks it has run.
class ScriptedClient : public metric::MetricClient {
 public:
  ScriptedClient(std::string id, std::deque<bool> script)
      : id_(std::move(id)), script_(std::move(script)) {}

  std::exception_ptr HealthCheck() override {
    std::lock_guard lock(mu_);
    bool ok = script_.front();
    if (script_.size() > 1) script_.pop_front();
    ++checks_;
    cv_.notify_all();
    return ok ? nullptr : std::make_exception_ptr(std::runtime_error("connection refused"));
  }
  integration::IntegrationID ID() const override { return id_; }
  metric::MetricPromises AggregateMetrics(const metric::MetricPromises&, const std::string&,
                                          const metric::AggregationModes&) override {
    return {};
  }
  metric::MetricPromises DownloadMetric(const std::vector<metric::ResourceSelector>&,
                                        const std::string&,
                                        const metric::CachedResources&) override {
    return {};
  }
  metric::MetricPromises DownloadMetrics(const std::vector<metric::ResourceSelector>&,
                                         const std::vector<std::string>&,
                                         const metric::CachedResources&) override {
    return {};
  }

  void WaitForChecks(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return checks_ >= n; });
  }

 private:
  std::string id_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<bool> script_;
  int checks_ = 0;
};

}  // namespace metric_testing

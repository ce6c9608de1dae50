// The integration manager (`IManager`): the one process-wide entry to the providers the
// server integrates with; today only the metric providers, behind the metric manager.
// Built at start-up; thread-safe as the metric manager is.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "integration/api.h"
#include "integration/metric/manager.h"
#include "kube/time.h"

namespace integration {

// The outcome of a health check run on demand.
struct IntegrationState {
  bool connected = false;  // the check passed
  kube::Time lastChecked;  // when it ran
  std::string error;       // the check's error text ("" when connected)
};

class IntegrationManager {
 public:
  virtual ~IntegrationManager() = default;
  // Runs the integration's health check now; throws std::runtime_error "Integration with
  // given id <id> does not exist" for an ID that is not configured.
  virtual IntegrationState GetState(const IntegrationID& id) = 0;
  // The metric manager's List.
  virtual std::vector<std::shared_ptr<Integration>> List() const = 0;
  virtual MetricManager& Metric() = 0;
};

class integrationManager : public IntegrationManager {
 public:
  explicit integrationManager(std::shared_ptr<MetricManager> metric) : metric_(std::move(metric)) {}

  IntegrationState GetState(const IntegrationID& id) override;
  std::vector<std::shared_ptr<Integration>> List() const override;
  MetricManager& Metric() override { return *metric_; }

 private:
  std::shared_ptr<MetricManager> metric_;
};

}  // namespace integration

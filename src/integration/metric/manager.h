// The metric manager: the configured provider clients by ID and the active one, the client
// views use. A retry task per EnableWithRetry checks the provider's health every period
// and makes the client active when it answers, inactive when it stops answering.
//
// Thread safety: configure (AddClient, ConfigureSidecar, ConfigureHeapster) during
// start-up only, before any other thread uses the manager; afterwards Client, Enable and
// List may be called from any thread. The active slot is replaced as a whole, atomically.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/manager.h"
#include "integration/api.h"
#include "integration/metric/api.h"
#include "util/signal.h"
#include "util/task_group.h"

namespace integration {

class MetricManager {
 public:
  virtual ~MetricManager() = default;
  // Stores the client under its ID (null is ignored).
  virtual MetricManager& AddClient(std::shared_ptr<metric::MetricClient> client) = 0;
  // The active client, or null.
  virtual std::shared_ptr<metric::MetricClient> Client() const = 0;
  // Creates the provider's client over the cluster access manager's insecure client and
  // stores it; a failure is logged to the plain log and nothing is stored.
  virtual MetricManager& ConfigureHeapster(const std::string& host) = 0;
  virtual MetricManager& ConfigureSidecar(const std::string& host) = 0;
  // Makes the client active when its health check passes; throws std::runtime_error "No
  // metric client found for integration id: <id>" or "Health check failed: <error>".
  virtual void Enable(const IntegrationID& id) = 0;
  // Starts a task that checks at once and then `period` after the end of each check.
  virtual void EnableWithRetry(const IntegrationID& id, std::chrono::seconds period) = 0;
  // Every configured client, in no fixed order.
  virtual std::vector<std::shared_ptr<Integration>> List() const = 0;
};

class metricManager : public MetricManager {
 public:
  // `manager` may be null (then the sidecar is reached at its address only);
  // `sidecar_namespace` is where the in-cluster sidecar service lives.
  metricManager(std::shared_ptr<client::ClientManager> manager, std::string sidecar_namespace);
  // Stops the retry tasks.
  ~metricManager() override;

  MetricManager& AddClient(std::shared_ptr<metric::MetricClient> client) override;
  std::shared_ptr<metric::MetricClient> Client() const override;
  MetricManager& ConfigureHeapster(const std::string& host) override;
  MetricManager& ConfigureSidecar(const std::string& host) override;
  void Enable(const IntegrationID& id) override;
  void EnableWithRetry(const IntegrationID& id, std::chrono::seconds period) override;
  std::vector<std::shared_ptr<Integration>> List() const override;

  // Ends the retry tasks: a check under way finishes, no further one starts. Idempotent.
  void Stop();

 private:
  std::shared_ptr<metric::MetricClient> Find(const IntegrationID& id) const;
  void Check(const IntegrationID& id, std::chrono::seconds period);
  std::shared_ptr<kube::Client> InsecureClient() const;

  std::shared_ptr<client::ClientManager> manager_;
  std::string sidecar_namespace_;
  std::map<IntegrationID, std::shared_ptr<metric::MetricClient>> clients_;
  std::atomic<std::shared_ptr<metric::MetricClient>> active_;
  util::Signal stop_;
  util::TaskGroup tasks_;  // declared last: joined before the members its tasks use go
};

}  // namespace integration

/*
 * Keeps the registered metric clients by integration ID and publishes the one in use through
 * active_, which Client reads. The Configure methods create clients and register them with
 * AddClient; Enable and Check find one by ID and test its health before making it active.
 * EnableWithRetry repeats Check on a background task until Stop. That task reads clients_ with no
 * lock taken here, so clients have to be registered before it starts.
 */
#include "integration/metric/manager.h"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

#include "integration/metric/heapster/heapster.h"
#include "integration/metric/sidecar/sidecar.h"
#include "util/log.h"

namespace integration {
namespace {

std::string ErrorText(const std::exception_ptr& e) {
  // Rethrowing is how the text is read from the pointer. It must not be null, so callers test it
  // first.
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

metricManager::metricManager(std::shared_ptr<client::ClientManager> manager,
                             std::string sidecar_namespace)
    : manager_(std::move(manager)), sidecar_namespace_(std::move(sidecar_namespace)) {}

// The retry tasks capture this, so they are joined before the members go away.
metricManager::~metricManager() { Stop(); }

void metricManager::Stop() {
  // Fired before the join: the retry loop has no other normal end, so joining first would wait
  // forever.
  stop_.Fire();
  tasks_.Join();
}

MetricManager& metricManager::AddClient(std::shared_ptr<metric::MetricClient> client) {
  if (client) {
    IntegrationID id = client->ID();
    // A client with an ID already registered replaces the earlier one.
    clients_[id] = std::move(client);
  }
  return *this;
}

std::shared_ptr<metric::MetricClient> metricManager::Client() const { return active_.load(); }

std::shared_ptr<kube::Client> metricManager::InsecureClient() const {
  // Null without a manager, which makes the client creation take the remote form even when the
  // host is empty.
  return manager_ ? manager_->InsecureClient() : nullptr;
}

MetricManager& metricManager::ConfigureHeapster(const std::string& host) {
  metric::CreatedHeapsterClient created = metric::CreateHeapsterClient(host, InsecureClient());
  // The client that comes with an error has no REST access, so it is not registered.
  if (created.error) {
    logs::Stderrf("There was an error during heapster client creation: {}",
                  ErrorText(created.error));
    return *this;
  }
  return AddClient(std::move(created.client));
}

MetricManager& metricManager::ConfigureSidecar(const std::string& host) {
  metric::CreatedSidecarClient created =
      metric::CreateSidecarClient(host, InsecureClient(), sidecar_namespace_);
  if (created.error) {
    logs::Stderrf("There was an error during sidecar client creation: {}",
                  ErrorText(created.error));
    return *this;
  }
  return AddClient(std::move(created.client));
}

std::shared_ptr<metric::MetricClient> metricManager::Find(const IntegrationID& id) const {
  auto it = clients_.find(id);
  return it == clients_.end() ? nullptr : it->second;
}

void metricManager::Enable(const IntegrationID& id) {
  std::shared_ptr<metric::MetricClient> client = Find(id);
  if (!client) throw std::runtime_error("No metric client found for integration id: " + id);
  // Throws before the store, so a failed Enable leaves the active client as it was, whereas a
  // failed Check clears it.
  if (std::exception_ptr err = client->HealthCheck()) {
    throw std::runtime_error("Health check failed: " + ErrorText(err));
  }
  active_.store(std::move(client));
}

void metricManager::Check(const IntegrationID& id, std::chrono::seconds period) {
  std::shared_ptr<metric::MetricClient> client = Find(id);
  if (!client) {
    logs::Stderrf("Metric client with given id {} does not exist.", id);
    return;
  }
  if (std::exception_ptr err = client->HealthCheck()) {
    active_.store(nullptr);
    logs::Stderrf("Metric client health check failed: {}. Retrying in {} seconds.", ErrorText(err),
                  period.count());
    return;
  }
  // Only the first success after a failure (or at start) is logged.
  std::shared_ptr<metric::MetricClient> none;
  // Stores the client only if none is active; otherwise the exchange changes nothing but the local
  // variable. Failure, success, success thus logs one success.
  if (active_.compare_exchange_strong(none, client)) {
    logs::Stderrf("Successful request to {}", id);
  }
}

void metricManager::EnableWithRetry(const IntegrationID& id, std::chrono::seconds period) {
  tasks_.Start([this, id, period] {
    do {
      // The first check runs at once, and the wait comes after it. A failed check does not end the
      // loop, and neither does a successful one.
      Check(id, period);
    } while (!stop_.WaitFor(period));
  });
}

std::vector<std::shared_ptr<Integration>> metricManager::List() const {
  std::vector<std::shared_ptr<Integration>> out;
  out.reserve(clients_.size());
  for (const auto& [id, client] : clients_) out.push_back(client);
  return out;
}

}  // namespace integration

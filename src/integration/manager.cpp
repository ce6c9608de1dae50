/*
 * Answers whether an integration can be used by finding its ID in the metric manager's list and
 * running its health check on each call, so no outcome is kept here.
 */
#include "integration/manager.h"

#include <stdexcept>

namespace integration {

IntegrationState integrationManager::GetState(const IntegrationID& id) {
  for (const std::shared_ptr<Integration>& i : List()) {
    if (i->ID() != id) continue;
    IntegrationState state;
    std::exception_ptr err = i->HealthCheck();
    state.lastChecked = kube::Time::Now();
    state.connected = err == nullptr;
    if (err) {
      // The text behind an exception_ptr can be read only by rethrowing it; the last handler takes
      // exceptions not derived from std::exception.
      try {
        std::rethrow_exception(err);
      } catch (const std::exception& e) {
        state.error = e.what();
      } catch (...) {
        state.error = "unknown error";
      }
    }
    return state;
  }
  throw std::runtime_error("Integration with given id " + id + " does not exist");
}

std::vector<std::shared_ptr<Integration>> integrationManager::List() const {
  return metric_->List();
}

}  // namespace integration

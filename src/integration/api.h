// What every integration with an outside provider offers (the metric clients are the ones
// there are): a health check and a name.
#pragma once

#include <exception>
#include <string>

namespace integration {

// Names a provider client: "sidecar" or "heapster".
using IntegrationID = std::string;

inline constexpr const char* kSidecarIntegrationID = "sidecar";
inline constexpr const char* kHeapsterIntegrationID = "heapster";

// Implementations are shared by every request and must be thread-safe.
class Integration {
 public:
  virtual ~Integration() = default;
  // Null when the provider answers, else the error that says why it cannot be used.
  virtual std::exception_ptr HealthCheck() = 0;
  virtual IntegrationID ID() const = 0;
};

}  // namespace integration

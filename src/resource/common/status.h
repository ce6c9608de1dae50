// Counters and conditions shared by the workload views: pods by state (ResourceStatus),
// the pods of one controller (PodInfo) and the console's form of a condition.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "kube/time.h"
#include "kube/types/codec.h"
#include "kube/types/meta.h"
#include "resource/common/event.h"

namespace resource {

struct ResourceStatus {
  int64_t running = 0;
  int64_t pending = 0;
  int64_t failed = 0;
  int64_t succeeded = 0;
  int64_t unknown = 0;
  int64_t terminating = 0;
};

constexpr auto JsonFields(json::Tag<ResourceStatus>) {
  using T = ResourceStatus;
  return json::Fields{
      json::Field("running", &T::running), json::Field("pending", &T::pending),
      json::Field("failed", &T::failed),   json::Field("succeeded", &T::succeeded),
      json::Field("unknown", &T::unknown), json::Field("terminating", &T::terminating),
  };
}

struct PodInfo {
  int32_t current = 0;             // pods created
  std::optional<int32_t> desired;  // left out when not known
  int32_t running = 0;
  int32_t pending = 0;
  int32_t failed = 0;
  int32_t succeeded = 0;
  std::vector<Event> warnings;
};

constexpr auto JsonFields(json::Tag<PodInfo>) {
  using T = PodInfo;
  return json::Fields{
      json::Field("current", &T::current),   json::Field("desired", &T::desired, json::kOmitEmpty),
      json::Field("running", &T::running),   json::Field("pending", &T::pending),
      json::Field("failed", &T::failed),     json::Field("succeeded", &T::succeeded),
      json::Field("warnings", &T::warnings),
  };
}

struct Condition {
  std::string type;
  std::string status;
  kube::Time last_probe_time;
  kube::Time last_transition_time;
  std::string reason;
  std::string message;
};

constexpr auto JsonFields(json::Tag<Condition>) {
  using T = Condition;
  return json::Fields{
      json::Field("type", &T::type),
      json::Field("status", &T::status),
      json::Field("lastProbeTime", &T::last_probe_time),
      json::Field("lastTransitionTime", &T::last_transition_time),
      json::Field("reason", &T::reason),
      json::Field("message", &T::message),
  };
}

// The typed condition as shown: its last_probe_time is the kind's "last seen" time
// (lastProbeTime, lastHeartbeatTime or lastUpdateTime).
Condition NewCondition(const kube::Condition& c);
std::vector<Condition> NewConditions(const std::vector<kube::Condition>& conditions);

}  // namespace resource

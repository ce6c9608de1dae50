/*
 * Turns typed conditions into the console's records by positional copy, one for each input and in
 * the same order, so an empty list stays empty.
 */
#include "resource/common/status.h"

namespace resource {

Condition NewCondition(const kube::Condition& c) {
  return {c.type, c.status, c.last_probe_time, c.last_transition_time, c.reason, c.message};
}

std::vector<Condition> NewConditions(const std::vector<kube::Condition>& conditions) {
  std::vector<Condition> out;
  out.reserve(conditions.size());
  for (const kube::Condition& c : conditions) out.push_back(NewCondition(c));
  return out;
}

}  // namespace resource

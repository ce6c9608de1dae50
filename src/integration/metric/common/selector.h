// What the provider clients (sidecar, heapster) share before and after their requests: the
// resource selectors of a view turned into provider selectors (pods of one namespace, or
// nodes), and those compressed so that one path is asked once. Plain functions over values;
// thread-compatible.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "integration/metric/api.h"

namespace metric {

// The unit a provider is asked about (`sidecarSelector`, `heapsterSelector`).
struct ProviderSelector {
  kube::ResourceKind TargetResourceType;  // "pod" or "node"
  std::string Path;                       // "namespaces/<ns>/pod-list/" or "nodes/"
  std::vector<std::string> Resources;     // object names
  Label label;  // their UIDs under TargetResourceType, in the order of Resources
  friend bool operator==(const ProviderSelector&, const ProviderSelector&) = default;
};

// The pods of an object found in the cache: for a deployment those of its namespace whose
// labels hold every pair of `selector.selector` (an empty selector matches none); for the
// other kinds those of its namespace whose controller reference has the object's UID. In
// the cache's order. Throws std::runtime_error when the cache holds no pods at all (a null
// view: a caller that listed pods and found none passes an empty, non-null one).
std::vector<const kube::Pod*> getMyPodsFromCache(const ResourceSelector& selector,
                                                 const CachedResources& cache);

// One provider selector per resource selector, same order. `provider` ("sidecar" or
// "heapster") names the provider in the messages; a selector that cannot be translated is
// logged to the plain log ("There was an error during transformation to <provider>
// selector: ...") and left empty (no path, names or label).
std::vector<ProviderSelector> ToProviderSelectors(const std::vector<ResourceSelector>& selectors,
                                                  const CachedResources& cache,
                                                  std::string_view provider);

// The selectors sharing one Path merged: names without repeats (first kept), labels merged
// (the rule of AddMetricLabel), and the positions of the incoming selectors that had this path.
struct CompressedSelector {
  ProviderSelector selector;
  std::vector<size_t> positions;
};

// In the order each path was first seen.
std::vector<CompressedSelector> compress(const std::vector<ProviderSelector>& selectors);

}  // namespace metric

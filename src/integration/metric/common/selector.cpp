/*
 * Turns resource selectors into provider selectors, then merges those that share a path.
 * ToProviderSelectors calls Translate on each one: pods and nodes keep the name and UID they
 * carry, while derived kinds are resolved to pods by getMyPodsFromCache. compress groups the
 * result by path and records which positions each group came from, so that answers can be given
 * back to the incoming selectors. That works because ToProviderSelectors yields one entry per
 * input, even for one that failed.
 */
#include "integration/metric/common/selector.h"

#include <fmt/format.h>

#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "integration/metric/label_merger.h"
#include "util/log.h"

namespace metric {
namespace {

constexpr const char* kPod = "pod";
constexpr const char* kNode = "node";
constexpr const char* kDeployment = "deployment";

std::string PodListPath(const std::string& ns) { return "namespaces/" + ns + "/pod-list/"; }

bool HasAllLabels(const kube::StringMap& labels, const kube::StringMap& selector) {
  for (const auto& [key, value] : selector) {
    const auto* have = labels.Find(key);
    if (have == nullptr || *have != value) return false;
  }
  return true;
}

ProviderSelector Translate(const ResourceSelector& s, const CachedResources& cache,
                           std::string_view provider) {
  const auto& derived = DerivedResources();
  if (auto d = derived.find(s.resource_type); d != derived.end()) {
    if (d->second != kPod) {
      throw std::runtime_error(
          fmt::format("Internal Error: Requested summing resources not supported. Requested \"{}\"",
                      d->second));
    }
    ProviderSelector out{kPod, PodListPath(s.namespace_), {}, {}};
    std::vector<std::string>& uids = out.label[kPod];
    // Name and UID are pushed together, so UID i belongs to Resources[i]. When no pod matches,
    // both lists stay empty but the path is still set.
    for (const kube::Pod* pod : getMyPodsFromCache(s, cache)) {
      out.Resources.push_back(pod->metadata.name);
      uids.push_back(pod->metadata.uid);
    }
    return out;
  }
  if (s.resource_type == kPod) {
    return {kPod, PodListPath(s.namespace_), {s.resource_name}, {{kPod, {s.uid}}}};
  }
  if (s.resource_type == kNode) {
    return {kNode, "nodes/", {s.resource_name}, {{kNode, {s.uid}}}};
  }
  throw std::runtime_error(
      fmt::format("Resource \"{}\" is not a native {} resource type or is not supported",
                  s.resource_type, provider));
}

}  // namespace

std::vector<const kube::Pod*> getMyPodsFromCache(const ResourceSelector& selector,
                                                 const CachedResources& cache) {
  if (cache.pods.data() == nullptr) {
    throw std::runtime_error(
        fmt::format("Pods were not available in cache. Required for resource type: \"{}\"",
                    selector.resource_type));
  }
  std::vector<const kube::Pod*> out;
  const bool by_labels = selector.resource_type == kDeployment;
  for (const kube::Pod& pod : cache.pods) {
    if (pod.metadata.namespace_ != selector.namespace_) continue;
    if (by_labels) {
      // HasAllLabels is true for an empty selector, so without the first test such a deployment
      // would claim every pod of its namespace.
      if (selector.selector.empty() || !HasAllLabels(pod.metadata.labels, selector.selector)) {
        continue;
      }
    } else {
      const kube::OwnerReference* owner = pod.metadata.ControllerRef();
      if (owner == nullptr || owner->uid != selector.uid) continue;
    }
    // Points into the cache's storage, so the result must not outlive it; Translate copies the
    // names and UIDs out.
    out.push_back(&pod);
  }
  return out;
}

std::vector<ProviderSelector> ToProviderSelectors(const std::vector<ResourceSelector>& selectors,
                                                  const CachedResources& cache,
                                                  std::string_view provider) {
  std::vector<ProviderSelector> out;
  out.reserve(selectors.size());
  for (const ResourceSelector& s : selectors) {
    try {
      out.push_back(Translate(s, cache, provider));
    } catch (const std::runtime_error& e) {
      logs::Stderrf("There was an error during transformation to {} selector: {}", provider,
                    e.what());
      // Holds the place of the failed selector so that later ones keep their index. Its path is
      // "", so all failed selectors share one group in compress, with no names.
      out.emplace_back();
    }
  }
  return out;
}

std::vector<CompressedSelector> compress(const std::vector<ProviderSelector>& selectors) {
  std::vector<CompressedSelector> out;
  std::unordered_map<std::string, size_t> by_path;
  std::vector<std::unordered_set<std::string>> seen_names;
  // Merging into one label per path through a merger keeps this linear in the number of
  // UIDs: a view may name tens of thousands of pods in one namespace.
  std::vector<LabelMerger> labels;
  for (size_t i = 0; i < selectors.size(); ++i) {
    const ProviderSelector& s = selectors[i];
    // out, seen_names and labels grow together, so one index serves all three. Paths "nodes/",
    // "namespaces/a/pod-list/", "nodes/" go to groups 0, 1, 0, with positions {0, 2} and {1}.
    auto [it, inserted] = by_path.try_emplace(s.Path, out.size());
    if (inserted) {
      out.push_back({{s.TargetResourceType, s.Path, {}, {}}, {}});
      seen_names.emplace_back();
      labels.emplace_back();
    }
    CompressedSelector& c = out[it->second];
    for (const std::string& name : s.Resources) {
      // Names a, b and then b, c leave a, b, c. The merger likewise skips UIDs held from earlier
      // selectors, so name i and UID i stay paired when a repeated object brings the same UID.
      if (seen_names[it->second].insert(name).second) c.selector.Resources.push_back(name);
    }
    labels[it->second].Add(s.label);
    c.positions.push_back(i);
  }
  // Take moves the label out of its merger, so it runs once per group, after the last Add.
  for (size_t k = 0; k < out.size(); ++k) out[k].selector.label = labels[k].Take();
  return out;
}

}  // namespace metric

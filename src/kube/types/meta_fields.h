// JSON tables (json/record.h) of the metadata records of kube/types/meta.h, under their
// Kubernetes names. These objects are only read from the API server, so the tables carry
// names and decode hooks only; encoding them would not give Kubernetes' own omitempty
// layout.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "kube/types/meta.h"

namespace kube {

constexpr auto JsonFields(json::Tag<TypeMeta>) {
  using T = TypeMeta;
  return json::Fields{
      json::Field("kind", &T::kind),
      json::Field("apiVersion", &T::api_version),
  };
}

constexpr auto JsonFields(json::Tag<OwnerReference>) {
  using T = OwnerReference;
  return json::Fields{
      json::Field("apiVersion", &T::api_version),
      json::Field("kind", &T::kind),
      json::Field("name", &T::name),
      json::Field("uid", &T::uid),
      json::Field("controller", &T::controller),
      json::Field("blockOwnerDeletion", &T::block_owner_deletion),
  };
}

constexpr auto JsonFields(json::Tag<ObjectMeta>) {
  using T = ObjectMeta;
  return json::Fields{
      json::Field("name", &T::name),
      json::Field("namespace", &T::namespace_),
      json::Field("uid", &T::uid),
      json::Field("generation", &T::generation),
      json::Field("creationTimestamp", &T::creation_timestamp),
      json::Field("deletionTimestamp", &T::deletion_timestamp),
      json::Field("labels", &T::labels),
      json::Field("annotations", &T::annotations),
      json::Field("ownerReferences", &T::owner_references),
  };
}

constexpr auto JsonFields(json::Tag<ListMeta>) {
  using T = ListMeta;
  return json::Fields{
      json::Field("resourceVersion", &T::resource_version),
      json::Field("continue", &T::continue_),
      json::Field("remainingItemCount", &T::remaining_item_count),
  };
}

template <class Item>
constexpr auto JsonFields(json::Tag<List<Item>>) {
  using T = List<Item>;
  return json::Fields{
      json::Inline(&T::type_meta),
      json::Field("metadata", &T::metadata),
      json::Field("items", &T::items),
  };
}

constexpr auto JsonFields(json::Tag<LabelSelectorRequirement>) {
  using T = LabelSelectorRequirement;
  return json::Fields{
      json::Field("key", &T::key),
      json::Field("operator", &T::op),
      json::Field("values", &T::values),
  };
}

constexpr auto JsonFields(json::Tag<LabelSelector>) {
  using T = LabelSelector;
  return json::Fields{
      json::Field("matchLabels", &T::match_labels),
      json::Field("matchExpressions", &T::match_expressions),
  };
}

// Nodes, deployments and the other workloads name their "last seen" time differently; all
// of them land in last_probe_time.
constexpr auto JsonFields(json::Tag<Condition>) {
  using T = Condition;
  return json::Fields{
      json::Field("type", &T::type),
      json::Field("status", &T::status),
      json::Field("reason", &T::reason),
      json::Field("message", &T::message),
      json::Field("lastProbeTime", &T::last_probe_time),
      json::Alias("lastHeartbeatTime", &T::last_probe_time),
      json::Alias("lastUpdateTime", &T::last_probe_time),
      json::Field("lastTransitionTime", &T::last_transition_time),
  };
}

constexpr auto JsonFields(json::Tag<ObjectReference>) {
  using T = ObjectReference;
  return json::Fields{
      json::Field("kind", &T::kind),
      json::Field("namespace", &T::namespace_),
      json::Field("name", &T::name),
      json::Field("uid", &T::uid),
      json::Field("apiVersion", &T::api_version),
      json::Field("resourceVersion", &T::resource_version),
      json::Field("fieldPath", &T::field_path),
  };
}

// Decode hooks shared by several kinds.

// [{"<key>": text}, ...] kept as the texts alone ("" for an entry without the key).
template <class In>
void ReadEachKey(In in, std::string_view key, std::vector<std::string>& out) {
  out.clear();
  in.ForEachElement([&](auto element) {
    std::string text;
    element.ForEachField([&](std::string_view k, auto v) {
      if (k == key) v.Decode(text);
    });
    out.push_back(std::move(text));
  });
}

// {"<key>": value, ...} with only that key read into `out`.
template <class In, class T>
void ReadKey(In in, std::string_view key, T& out) {
  in.ForEachField([&](std::string_view k, auto v) {
    if (k == key) v.Decode(out);
  });
}

}  // namespace kube

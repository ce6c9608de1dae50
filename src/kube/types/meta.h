// Object metadata shared by every kind (metav1.TypeMeta, ObjectMeta, ListMeta, OwnerReference,
// LabelSelector) and the small building blocks of several kinds (conditions, object
// references, int-or-string). Plain structs: a field absent from the JSON is zero or empty.
// Their JSON tables are in kube/types/meta_fields.h; how their leaf values (times,
// quantities, int-or-string) read and write JSON in kube/types/codec.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kube/quantity.h"
#include "kube/time.h"
#include "kube/types/codec.h"
#include "kube/types/sorted_map.h"

namespace kube {

// Resource name -> quantity ("cpu" -> 100m), sorted by name.
using ResourceList = SortedMap<Quantity, Str>;

struct TypeMeta {
  Str kind;         // absent on list items of built-in kinds
  Str api_version;  // "v1", "apps/v1", "batch/v1beta1", ...
};

struct OwnerReference {
  Str api_version;
  Str kind;
  Str name;
  Str uid;
  bool controller = false;
  bool block_owner_deletion = false;
};

// What the views read of an object's metadata (every list item carries one; resourceVersion,
// finalizers and the grace period are not kept).
struct ObjectMeta {
  std::string name;
  Str namespace_;
  std::string uid;
  int64_t generation = 0;
  Time creation_timestamp;
  std::optional<Time> deletion_timestamp;
  StringMap labels;
  StringMap annotations;
  std::vector<OwnerReference> owner_references;

  // The first owner reference marked as controller, or nullptr.
  const OwnerReference* ControllerRef() const {
    for (const auto& r : owner_references) {
      if (r.controller) return &r;
    }
    return nullptr;
  }
};

struct ListMeta {
  std::string resource_version;
  std::string continue_;
  std::optional<int64_t> remaining_item_count;
};

// Every XxxList answer: the list's own type and metadata and its items.
template <class T>
struct List {
  TypeMeta type_meta;
  ListMeta metadata;
  std::vector<T> items;
};

struct LabelSelectorRequirement {
  Str key;
  Str op;  // "In" | "NotIn" | "Exists" | "DoesNotExist" (JSON "operator")
  std::vector<std::string> values;
};

struct LabelSelector {
  StringMap match_labels;
  std::vector<LabelSelectorRequirement> match_expressions;
};

// A value that is an integer or a text ("25%", a port name).
struct IntOrString {
  bool is_string = false;
  int32_t int_value = 0;
  std::string str_value;
};

// One condition of any kind. last_probe_time holds the kind's "last seen" time:
// lastProbeTime (pods, jobs), lastHeartbeatTime (nodes) or lastUpdateTime (deployments and
// other workloads), which is the time the views show as a condition's probe time.
struct Condition {
  Str type;
  Str status;  // "True" | "False" | "Unknown"
  Str reason;
  Str message;
  Time last_probe_time;
  Time last_transition_time;
};

struct ObjectReference {
  Str kind;
  Str namespace_;
  std::string name;
  std::string uid;
  Str api_version;
  std::string resource_version;
  Str field_path;
};

}  // namespace kube

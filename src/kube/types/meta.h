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
using ResourceList = SortedMap<Quantity>;

struct TypeMeta {
  std::string kind;         // absent on list items of built-in kinds
  std::string api_version;  // "v1", "apps/v1", "batch/v1beta1", ...
};

struct OwnerReference {
  std::string api_version;
  std::string kind;
  std::string name;
  std::string uid;
  bool controller = false;
  bool block_owner_deletion = false;
};

struct ObjectMeta {
  std::string name;
  std::string namespace_;
  std::string uid;
  std::string resource_version;
  int64_t generation = 0;
  Time creation_timestamp;
  std::optional<Time> deletion_timestamp;
  std::optional<int64_t> deletion_grace_period_seconds;
  StringMap labels;
  StringMap annotations;
  std::vector<OwnerReference> owner_references;
  std::vector<std::string> finalizers;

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
  std::string key;
  std::string op;  // "In" | "NotIn" | "Exists" | "DoesNotExist" (JSON "operator")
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
  std::string type;
  std::string status;  // "True" | "False" | "Unknown"
  std::string reason;
  std::string message;
  Time last_probe_time;
  Time last_transition_time;
};

struct ObjectReference {
  std::string kind;
  std::string namespace_;
  std::string name;
  std::string uid;
  std::string api_version;
  std::string resource_version;
  std::string field_path;
};

}  // namespace kube

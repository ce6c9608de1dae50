// The view records every resource view embeds: the console's copies of an object's
// metadata (ViewObjectMeta, named apart from the typed kube::ObjectMeta it is made from), of
// its kind (TypeMeta) and of a list's size (ListMeta), each with its JSON table. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/record.h"
#include "kube/kind_mapping.h"
#include "kube/time.h"
#include "kube/types/codec.h"
#include "kube/types/meta.h"
#include "kube/types/sorted_map.h"

namespace resource {

// The items of a list left after filtering, before paging.
struct ListMeta {
  int64_t total_items = 0;
};

constexpr auto JsonFields(json::Tag<ListMeta>) {
  using T = ListMeta;
  return json::Fields{
      json::Field("totalItems", &T::total_items),
  };
}

struct ViewObjectMeta {
  std::string name;
  std::string namespace_;
  kube::StringMap labels;
  kube::StringMap annotations;
  kube::Time creation_timestamp;  // null when zero
  std::string uid;
};

constexpr auto JsonFields(json::Tag<ViewObjectMeta>) {
  using T = ViewObjectMeta;
  return json::Fields{
      json::Field("name", &T::name, json::kOmitEmpty),
      json::Field("namespace", &T::namespace_, json::kOmitEmpty),
      json::Field("labels", &T::labels, json::kOmitEmpty),
      json::Field("annotations", &T::annotations, json::kOmitEmpty),
      json::Field("creationTimestamp", &T::creation_timestamp),
      json::Field("uid", &T::uid, json::kOmitEmpty),
  };
}

// Name, namespace, labels, annotations, creation time and UID of `m`; nothing else.
ViewObjectMeta NewObjectMeta(const kube::ObjectMeta& m);

struct TypeMeta {
  kube::ResourceKind kind;  // "pod", "deployment", ...
  bool scalable = false;
  bool restartable = false;
};

constexpr auto JsonFields(json::Tag<TypeMeta>) {
  using T = TypeMeta;
  return json::Fields{
      json::Field("kind", &T::kind, json::kOmitEmpty),
      json::Field("scalable", &T::scalable, json::kOmitEmpty),
      json::Field("restartable", &T::restartable, json::kOmitEmpty),
  };
}

// The kind with its flags (kube::Scalable, kube::Restartable).
TypeMeta NewTypeMeta(std::string_view kind);

// The kinds the views name in their TypeMeta.
inline constexpr std::string_view kResourceKindPod = "pod";
inline constexpr std::string_view kResourceKindEvent = "event";
inline constexpr std::string_view kResourceKindDeployment = "deployment";

}  // namespace resource

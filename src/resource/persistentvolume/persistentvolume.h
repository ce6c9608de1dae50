// Persistent volumes: the list (one summary per volume: capacity, access modes, policy,
// class, phase and the claim bound to it) and the detail of one, with its volume source.
// Volumes belong to no namespace. A fetch (Get*) and a pure build over typed objects
// (Build*) per view. Get* throw kube::StatusError with the API's text; non-critical errors
// are carried in "errors".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "kube/client.h"
#include "kube/types/codec.h"
#include "kube/types/core.h"
#include "resource/common/errors.h"
#include "resource/common/object_cell.h"
#include "resource/common/resource_channels.h"
#include "resource/common/view_meta.h"
#include "resource/dataselect/query.h"

namespace resource {

inline constexpr std::string_view kResourceKindPersistentVolume = "persistentvolume";

// "name", "namespace" (always the empty text) and "creationTimestamp".
using PersistentVolumeCell = ClusterObjectCell<kube::PersistentVolume>;

// The summary of one persistent volume.
struct PersistentVolume {
  ViewObjectMeta object_meta;
  TypeMeta type_meta;
  kube::ResourceList capacity;            // null when none
  std::vector<std::string> access_modes;  // null when none
  std::string reclaim_policy;
  std::string storage_class;
  std::vector<std::string> mount_options;  // null when none
  std::string status;                      // the phase: Bound, Available, ...
  std::string claim;                       // "<namespace>/<name>" of the bound claim, or ""
  std::string reason;
};

constexpr auto JsonFields(json::Tag<PersistentVolume>) {
  using T = PersistentVolume;
  return json::Fields{
      json::Field("objectMeta", &T::object_meta),
      json::Field("typeMeta", &T::type_meta),
      json::Field("capacity", &T::capacity, json::kNullIfEmpty),
      json::Field("accessModes", &T::access_modes, json::kNullIfEmpty),
      json::Field("reclaimPolicy", &T::reclaim_policy),
      json::Field("storageClass", &T::storage_class),
      json::Field("mountOptions", &T::mount_options, json::kNullIfEmpty),
      json::Field("status", &T::status),
      json::Field("claim", &T::claim),
      json::Field("reason", &T::reason),
  };
}

struct PersistentVolumeList {
  ListMeta list_meta;                   // volumes left after the filter, before paging
  std::vector<PersistentVolume> items;  // the page
  NonCriticalErrors errors;
};

constexpr auto JsonFields(json::Tag<PersistentVolumeList>) {
  using T = PersistentVolumeList;
  return json::Fields{
      json::Field("listMeta", &T::list_meta),
      json::Field("items", &T::items),
      json::Field("errors", &T::errors),
  };
}

struct PersistentVolumeDetail {
  PersistentVolume persistent_volume;  // its keys come first, at the top level
  std::string message;                 // status.message
  // The source member of the spec as Kubernetes writes it ({"nfs":{...}}); {} when none.
  std::string persistent_volume_source;
};

constexpr auto JsonFields(json::Tag<PersistentVolumeDetail>) {
  using T = PersistentVolumeDetail;
  return json::Fields{
      json::Inline(&T::persistent_volume),
      json::Field("message", &T::message),
      json::Field("persistentVolumeSource", &T::persistent_volume_source, json::kRaw),
  };
}

// The list from fetched volumes: filtered, counted, sorted and paged by `query`.
PersistentVolumeList BuildPersistentVolumeList(const std::vector<kube::PersistentVolume>& volumes,
                                               NonCriticalErrors errors,
                                               const dataselect::DataSelectQuery& query);

PersistentVolumeDetail BuildPersistentVolumeDetail(const kube::PersistentVolume& volume);

// Every persistent volume of the cluster.
PersistentVolumeList GetPersistentVolumeList(kube::Client& client,
                                             const dataselect::DataSelectQuery& query);
// The same over a started persistent-volume fetch.
PersistentVolumeList GetPersistentVolumeListFromChannels(ResourceChannelSet& channels,
                                                         const dataselect::DataSelectQuery& query);

// One persistent volume by name (the API's not-found error when there is none).
PersistentVolumeDetail GetPersistentVolumeDetail(kube::Client& client, std::string_view name);

}  // namespace resource

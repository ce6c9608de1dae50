// Config maps: the list (one summary per config map) and the detail of one, with its data.
// A fetch (Get*) and a pure build over typed objects (Build*) per view. Get* throw
// kube::StatusError with the API's text; non-critical errors are carried in "errors".
#pragma once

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
#include "resource/dataselect/namespace_query.h"
#include "resource/dataselect/query.h"

namespace resource {

inline constexpr std::string_view kResourceKindConfigMap = "configmap";

// "name", "namespace", "creationTimestamp".
class ConfigMapCell : public ObjectCell<kube::ConfigMap> {
 public:
  using ObjectCell::ObjectCell;
};

// The summary of one config map.
struct ConfigMap {
  ViewObjectMeta object_meta;
  TypeMeta type_meta;
};

constexpr auto JsonFields(json::Tag<ConfigMap>) {
  using T = ConfigMap;
  return json::Fields{
      json::Field("objectMeta", &T::object_meta),
      json::Field("typeMeta", &T::type_meta),
  };
}

struct ConfigMapList {
  ListMeta list_meta;            // config maps left after the filter, before paging
  std::vector<ConfigMap> items;  // the page
  NonCriticalErrors errors;
};

constexpr auto JsonFields(json::Tag<ConfigMapList>) {
  using T = ConfigMapList;
  return json::Fields{
      json::Field("listMeta", &T::list_meta),
      json::Field("items", &T::items),
      json::Field("errors", &T::errors),
  };
}

// The summary and the config map's data; its binaryData is not shown.
struct ConfigMapDetail {
  ConfigMap config_map;  // its keys come first, at the top level
  kube::StringMap data;  // left out when empty
};

constexpr auto JsonFields(json::Tag<ConfigMapDetail>) {
  using T = ConfigMapDetail;
  return json::Fields{
      json::Inline(&T::config_map),
      json::Field("data", &T::data, json::kOmitEmpty),
  };
}

// The list from fetched config maps: filtered, counted, sorted and paged by `query`.
ConfigMapList BuildConfigMapList(const std::vector<kube::ConfigMap>& config_maps,
                                 NonCriticalErrors errors,
                                 const dataselect::DataSelectQuery& query);

ConfigMapDetail BuildConfigMapDetail(const kube::ConfigMap& config_map);

// The config maps of the queried namespaces (every namespace when it names none).
ConfigMapList GetConfigMapList(kube::Client& client, const dataselect::NamespaceQuery& ns_query,
                               const dataselect::DataSelectQuery& query);
// The same over a started config-map fetch.
ConfigMapList GetConfigMapListFromChannels(ResourceChannelSet& channels,
                                           const dataselect::DataSelectQuery& query);

// One config map (the API's not-found error when there is none).
ConfigMapDetail GetConfigMapDetail(kube::Client& client, std::string_view ns,
                                   std::string_view name);

}  // namespace resource

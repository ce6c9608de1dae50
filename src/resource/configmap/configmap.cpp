/*
 * Serves config maps as a paged list or as one record with its data. The list path starts a fetch,
 * reads it from the channel set and hands the typed objects to the build step, which selects the
 * page and attaches the errors collected while reading. The detail path fetches one object and
 * converts it directly. Both use the same summary conversion, so a list item and the top of a
 * detail agree.
 */
#include "resource/configmap/configmap.h"

#include "kube/kinds.h"
#include "resource/common/select_page.h"
#include "resource/dataselect/dataselect.h"
#include "util/log.h"

namespace resource {

namespace {

ConfigMap toConfigMap(const kube::ConfigMap& c) {
  return {NewObjectMeta(c.metadata), NewTypeMeta(kResourceKindConfigMap)};
}

}  // namespace

ConfigMapList BuildConfigMapList(const std::vector<kube::ConfigMap>& config_maps,
                                 NonCriticalErrors errors,
                                 const dataselect::DataSelectQuery& query) {
  // The total in list_meta comes from the selection, not from the size of items, which holds just
  // one page.
  Page<ConfigMap> page = SelectPage<ConfigMapCell>(config_maps, query, toConfigMap);
  ConfigMapList list;
  list.list_meta = page.list_meta;
  list.items = std::move(page.items);
  list.errors = std::move(errors);
  return list;
}

ConfigMapDetail BuildConfigMapDetail(const kube::ConfigMap& config_map) {
  return {toConfigMap(config_map), config_map.data};
}

ConfigMapList GetConfigMapList(kube::Client& client, const dataselect::NamespaceQuery& ns_query,
                               const dataselect::DataSelectQuery& query) {
  logs::Stderrf("Getting list config maps in the namespace {}", ns_query.ToRequestParam());
  ResourceChannelSet channels;
  // The channel must be set before the next call, which dereferences it without a check.
  channels.config_map_list = GetConfigMapListChannel(client, ns_query, 1);
  return GetConfigMapListFromChannels(channels, query);
}

ConfigMapList GetConfigMapListFromChannels(ResourceChannelSet& channels,
                                           const dataselect::DataSelectQuery& query) {
  NonCriticalErrors errors;
  // Reading comes first because it fills errors, which are then moved into the list.
  auto config_maps = ReadList(*channels.config_map_list, errors);
  return BuildConfigMapList(config_maps->items, std::move(errors), query);
}

ConfigMapDetail GetConfigMapDetail(kube::Client& client, std::string_view ns,
                                   std::string_view name) {
  logs::Stderrf("Getting details of {} config map in {} namespace", name, ns);
  return BuildConfigMapDetail(kube::GetObject<kube::ConfigMap>(client, ns, name));
}

}  // namespace resource

/*
 * Turns persistent volumes read from the API into the list and detail views. A list request starts
 * a channel fetch, reads it into volumes and non-critical errors, and hands both to the builder,
 * which selects a page and attaches the errors. A detail request fetches one object and builds
 * from it directly. Both paths share one conversion, so a volume's summary has the same content in
 * either view.
 */
#include "resource/persistentvolume/persistentvolume.h"

#include "kube/kinds.h"
#include "resource/common/select_page.h"
#include "resource/dataselect/dataselect.h"
#include "util/log.h"

namespace resource {

namespace {

PersistentVolume toPersistentVolume(const kube::PersistentVolume& v) {
  PersistentVolume out;
  out.object_meta = NewObjectMeta(v.metadata);
  out.type_meta = NewTypeMeta(kResourceKindPersistentVolume);
  out.capacity = v.spec.capacity;
  out.access_modes = v.spec.access_modes;
  out.reclaim_policy = v.spec.persistent_volume_reclaim_policy;
  out.storage_class = v.spec.storage_class_name;
  out.mount_options = v.spec.mount_options;
  out.status = v.status.phase;
  // A volume without a claim reference keeps an empty claim; a reference to data in namespace db
  // gives "db/data".
  if (const auto& ref = v.spec.claim_ref) out.claim = ref->namespace_ + "/" + ref->name;
  out.reason = v.status.reason;
  return out;
}

}  // namespace

PersistentVolumeList BuildPersistentVolumeList(const std::vector<kube::PersistentVolume>& volumes,
                                               NonCriticalErrors errors,
                                               const dataselect::DataSelectQuery& query) {
  Page<PersistentVolume> page =
      SelectPage<PersistentVolumeCell>(volumes, query, toPersistentVolume);
  PersistentVolumeList list;
  list.list_meta = page.list_meta;
  list.items = std::move(page.items);
  list.errors = std::move(errors);
  return list;
}

PersistentVolumeDetail BuildPersistentVolumeDetail(const kube::PersistentVolume& volume) {
  const std::string& source = volume.spec.source_json;
  // The source is written to the JSON output raw, so an empty text would leave the field without a
  // value; "{}" keeps the output well formed.
  return {toPersistentVolume(volume), volume.status.message, source.empty() ? "{}" : source};
}

PersistentVolumeList GetPersistentVolumeList(kube::Client& client,
                                             const dataselect::DataSelectQuery& query) {
  logs::Stderr("Getting list persistent volumes");
  ResourceChannelSet channels;
  channels.persistent_volume_list = GetPersistentVolumeListChannel(client, 1);
  return GetPersistentVolumeListFromChannels(channels, query);
}

PersistentVolumeList GetPersistentVolumeListFromChannels(ResourceChannelSet& channels,
                                                         const dataselect::DataSelectQuery& query) {
  NonCriticalErrors errors;
  // The read comes before errors is moved into the builder, because it may add to it.
  auto volumes = ReadList(*channels.persistent_volume_list, errors);
  return BuildPersistentVolumeList(volumes->items, std::move(errors), query);
}

PersistentVolumeDetail GetPersistentVolumeDetail(kube::Client& client, std::string_view name) {
  logs::Stderrf("Getting details of {} persistent volume", name);
  return BuildPersistentVolumeDetail(kube::GetObject<kube::PersistentVolume>(client, "", name));
}

}  // namespace resource

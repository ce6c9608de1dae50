/*
 * Feeds volume JSON through the real decoder into the detail and list builders and checks what a
 * client would read back. Both tests are tables: one walks spec shapes and compares claim and
 * source, the other runs queries over a fixed set of volumes and compares the names in order. No
 * state is shared, and VolumeFrom is the common way in.
 */
#include "resource/persistentvolume/persistentvolume.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record_encode.h"
#include "kube/types/decode.h"
#include "unit/resource/objects.h"

namespace {

using testing_resource::QueryOf;

kube::PersistentVolume VolumeFrom(const std::string& json) {
  return kube::DecodePersistentVolume(json);
}

TEST(PersistentVolumeDetail, ClaimAndSourceAsTheVolumeStates) {
  struct Case {
    const char* name;
    std::string spec;
    const char* claim;
    const char* source;
  };
  const Case cases[] = {
      {"bound",
       R"({"claimRef":{"namespace":"shop","name":"data"},"nfs":{"server":"s","path":"/p"}})",
       "shop/data", R"({"nfs":{"server":"s","path":"/p"}})"},
      // A reference without namespace is still a reference: its parts joined as they are.
      {"no-namespace", R"({"claimRef":{"name":"data"},"local":{"path":"/d"}})", "/data",
       R"({"local":{"path":"/d"}})"},
      {"unclaimed", R"({"hostPath":{"path":"/h"},"claimRef":null})", "",
       R"({"hostPath":{"path":"/h"}})"},
      {"no-source", "{}", "", "{}"},
  };
  for (const Case& c : cases) {
    // The case name doubles as the volume name, so "no-source" decodes
    // {"metadata":{"name":"no-source"},"spec":{}}. Each spec must therefore be a complete JSON
    // object.
    kube::PersistentVolume v = VolumeFrom(std::string(R"({"metadata":{"name":")") + c.name +
                                          R"("},"spec":)" + c.spec + "}");
    resource::PersistentVolumeDetail d = resource::BuildPersistentVolumeDetail(v);
    EXPECT_EQ(d.persistent_volume.claim, c.claim) << c.name;
    // The source is compared as text, so member order counts. The claimRef must be gone from it,
    // and a spec without a source gives "{}", not an empty string.
    EXPECT_EQ(d.persistent_volume_source, c.source) << c.name;
  }
}

TEST(PersistentVolumeList, NamespaceIsTheSameEmptyKeyForEveryVolume) {
  // Even a volume sent with a namespace sorts and filters as having none.
  std::vector<kube::PersistentVolume> volumes = {
      VolumeFrom(R"({"metadata":{"name":"b","namespace":"zzz"}})"),
      VolumeFrom(R"({"metadata":{"name":"c"}})"),
      VolumeFrom(R"({"metadata":{"name":"a"}})"),
  };
  struct Case {
    const char* query;
    std::vector<std::string> names;
  };
  // In the first query all namespaces compare equal, so the second key, name, decides and gives a,
  // b, c.
  const Case cases[] = {
      {"sortBy=d,namespace,a,name", {"a", "b", "c"}},
      {"filterBy=namespace,zzz", {}},
      {"filterBy=namespace,&sortBy=d,name", {"c", "b", "a"}},
  };
  for (const Case& c : cases) {
    resource::PersistentVolumeList list =
        resource::BuildPersistentVolumeList(volumes, {}, QueryOf(c.query));
    std::vector<std::string> names;
    for (const resource::PersistentVolume& v : list.items) names.push_back(v.object_meta.name);
    EXPECT_EQ(names, c.names) << c.query;
    // The total follows the filter: 0 for zzz, although volume b was sent with that namespace.
    EXPECT_EQ(list.list_meta.total_items, static_cast<int64_t>(c.names.size())) << c.query;
  }
}

}  // namespace

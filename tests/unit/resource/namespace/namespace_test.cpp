/*
 * Checks the views of three kinds of object: resource quotas, limit ranges and namespaces. Each
 * object is decoded from JSON, converted, and compared mostly as JSON text, so the form of
 * quantities and the left-out keys are tested along with the values. The namespace test instead
 * looks at how filtering, counting and paging follow one another.
 */
#include "resource/namespace/namespace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record_encode.h"
#include "kube/types/decode.h"
#include "unit/resource/objects.h"

namespace {

template <class T>
std::string Json(const T& record) {
  return json::Marshal(record);
}

TEST(ResourceQuotaDetail, EachHardLimitWithItsUseOrZeroAndNothingOnlyUsed) {
  // The limits come from status.hard, as spec.hard names just cpu while three appear in the
  // result. The cpu limit has no use recorded and gets "0", and the used memory has no limit and
  // is dropped.
  kube::ResourceQuota quota = kube::DecodeResourceQuota(
      R"({"metadata":{"name":"q","namespace":"ns","uid":"u"},)"
      R"("spec":{"hard":{"cpu":"2"},"scopes":["BestEffort"]},)"
      R"("status":{"hard":{"cpu":"2","limits.memory":"1.5Gi","pods":"10"},)"
      R"("used":{"limits.memory":"1536Mi","memory":"1Gi","pods":"3"}}})");
  // Quantities are printed in canonical form, so 1.5Gi comes out as 1536Mi (1.5 x 1024).
  EXPECT_EQ(Json(resource::resourcequota::ToResourceQuotaDetail(quota)),
            R"({"objectMeta":{"name":"q","namespace":"ns","creationTimestamp":null,"uid":"u"},)"
            R"("typeMeta":{"kind":"resourcequota"},"scopes":["BestEffort"],"statusList":{)"
            R"("cpu":{"used":"0","hard":"2"},"limits.memory":{"used":"1536Mi","hard":"1536Mi"},)"
            R"("pods":{"used":"3","hard":"10"}}})");
  // No scopes, nothing limited yet: both keys left out.
  kube::ResourceQuota bare = kube::DecodeResourceQuota(R"({"metadata":{"name":"b"}})");
  EXPECT_EQ(Json(resource::resourcequota::ToResourceQuotaDetail(bare)),
            R"({"objectMeta":{"name":"b","creationTimestamp":null},)"
            R"("typeMeta":{"kind":"resourcequota"}})");
}

TEST(LimitRanges, OneItemPerTypeAndResourceTheLaterEntryOfATypeWinning) {
  struct Case {
    const char* limits;  // spec.limits
    std::vector<std::string> items;
  };
  // Types keep the order of their first entry, and resources within a type come out by name. In
  // the third case the second Container entry replaces the first whole, so the cpu and memory
  // maximums vanish, yet Container still stands before PersistentVolumeClaim. Quantities are
  // canonical here too: 0.5 becomes 500m.
  const Case cases[] = {
      {R"([{"type":"Container","max":{"cpu":"2"},"min":{"cpu":"100m"}}])",
       {R"({"resourceName":"cpu","resourceType":"Container","min":"100m","max":"2"})"}},
      {R"([{"type":"Pod","max":{"memory":"1Gi","cpu":"4"}},)"
       R"({"type":"Container","defaultRequest":{"cpu":"0.5"},"maxLimitRequestRatio":{"cpu":"3"}}])",
       {R"({"resourceName":"cpu","resourceType":"Pod","max":"4"})",
        R"({"resourceName":"memory","resourceType":"Pod","max":"1Gi"})",
        R"({"resourceName":"cpu","resourceType":"Container","defaultRequest":"500m",)"
        R"("maxLimitRequestRatio":"3"})"}},
      {R"([{"type":"Container","max":{"cpu":"1","memory":"1Gi"}},)"
       R"({"type":"PersistentVolumeClaim","min":{"storage":"1Gi"}},)"
       R"({"type":"Container","default":{"memory":"256Mi"}}])",
       {R"({"resourceName":"memory","resourceType":"Container","default":"256Mi"})",
        R"({"resourceName":"storage","resourceType":"PersistentVolumeClaim","min":"1Gi"})"}},
      {"[]", {}},
  };
  for (const Case& c : cases) {
    // The limits text is spliced in as the value of spec.limits, so it must be a complete JSON
    // array.
    kube::LimitRange range = kube::DecodeLimitRange(
        std::string(R"({"metadata":{"name":"l"},"spec":{"limits":)") + c.limits + "}}");
    std::vector<std::string> items;
    for (const auto& item : resource::limitrange::ToLimitRanges(range)) items.push_back(Json(item));
    EXPECT_EQ(items, c.items) << c.limits;
  }
}

TEST(NamespaceList, FilteredByNameCountedThenPagedAndNamespaceIsAlwaysEmpty) {
  std::vector<kube::Namespace> namespaces;
  for (const char* name : {"default", "kube-system", "kube-public", "demo"}) {
    namespaces.push_back(kube::DecodeNamespace(std::string(R"({"metadata":{"name":")") + name +
                                               R"("},"status":{"phase":"Active"}})"));
  }
  // The filter matches part of a name: kube-system and kube-public contain "kube". The total is
  // taken after filtering and before paging, hence 2 with one namespace on the page.
  resource::NamespaceList list = resource::toNamespaceList(
      namespaces, {}, testing_resource::QueryOf("filterBy=name,kube&itemsPerPage=1&page=1"));
  EXPECT_EQ(list.list_meta.total_items, 2);
  ASSERT_EQ(list.namespaces.size(), 1u);
  EXPECT_EQ(list.namespaces[0].object_meta.name, "kube-system");
  EXPECT_EQ(list.namespaces[0].phase, "Active");
  // "default" and "demo" contain a "d", but the filter looks at the namespace property, which is
  // empty for a namespace object, so nothing matches.
  EXPECT_EQ(
      resource::toNamespaceList(namespaces, {}, testing_resource::QueryOf("filterBy=namespace,d"))
          .list_meta.total_items,
      0);
}

}  // namespace

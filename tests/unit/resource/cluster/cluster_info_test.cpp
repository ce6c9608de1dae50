/*
 * Builds a cluster summary from fixed nodes and pods and compares its JSON text exactly, including
 * key order. The query's filter applies to nodes and pods alike, and the counts are taken after
 * filtering but before paging. Creation time, system and architecture come from the first node
 * left on the requested page.
 */
#include "resource/cluster/cluster_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record_encode.h"
#include "kube/types/decode.h"
#include "unit/resource/objects.h"

namespace {

using testing_resource::MakePod;
using testing_resource::QueryOf;

// labels is the inside of a JSON object, without its braces; an empty string gives a node with no
// labels.
kube::Node MakeNode(const std::string& name, const std::string& created,
                    const std::string& labels) {
  return kube::DecodeNode(R"({"metadata":{"name":")" + name + R"(","creationTimestamp":")" +
                          created + R"(","labels":{)" + labels + "}}}");
}

TEST(ClusterInfo, CountsAreFilteredTotalsAndTheNodeFieldsComeFromTheFirstOfThePage) {
  // Each node differs in what it can supply. Only cp-1 has the system label that is read, worker-1
  // has a fractional second that must survive, and the beta label of worker-2 is not used as a
  // fallback.
  const std::vector<kube::Node> nodes = {
      MakeNode("cp-1", "2025-03-01T09:00:00Z",
               R"("kubernetes.io/os":"linux","kubernetes.io/arch":"amd64")"),
      MakeNode("worker-1", "2025-03-02T09:00:00.25Z", R"("kubernetes.io/arch":"arm64")"),
      MakeNode("worker-2", "2025-03-03T09:00:00Z", R"("beta.kubernetes.io/os":"linux")"),
  };
  const std::vector<kube::Pod> pods = {MakePod("web-1", "Running"), MakePod("web-2", "Running"),
                                       MakePod("db-1", "Pending")};
  struct Case {
    const char* query;
    const char* json;
  };
  // With one item per page, page 2 starts at worker-1, yet both counts stay 3. Sorting by name in
  // descending order puts worker-2 first, so system and architecture are empty. Filtering by "web"
  // leaves two pods and no node, so the time falls back to year 1.
  const Case cases[] = {
      {"", R"({"version":"v1.32.4","api_host":"https://h:6443","node_num":3,"pod_num":3,)"
           R"("create_time":"2025-03-01T09:00:00Z","os":"linux","arch":"amd64"})"},
      {"itemsPerPage=1&page=2",
       R"({"version":"v1.32.4","api_host":"https://h:6443","node_num":3,"pod_num":3,)"
       R"("create_time":"2025-03-02T09:00:00.25Z","os":"","arch":"arm64"})"},
      {"sortBy=d,name",
       R"({"version":"v1.32.4","api_host":"https://h:6443","node_num":3,"pod_num":3,)"
       R"("create_time":"2025-03-03T09:00:00Z","os":"","arch":""})"},
      {"filterBy=name,web",
       R"({"version":"v1.32.4","api_host":"https://h:6443","node_num":0,"pod_num":2,)"
       R"("create_time":"0001-01-01T00:00:00Z","os":"","arch":""})"},
  };
  for (const Case& c : cases) {
    resource::ClusterInfo info =
        resource::BuildClusterInfo("v1.32.4", "https://h:6443", nodes, pods, QueryOf(c.query));
    EXPECT_EQ(json::Marshal(info), c.json) << c.query;
  }
  // Empty lists must work without a first node to read from.
  resource::ClusterInfo empty = resource::BuildClusterInfo("v1", "h", {}, {}, QueryOf(""));
  EXPECT_EQ(json::Marshal(empty), R"({"version":"v1","api_host":"h","node_num":0,"pod_num":0,)"
                                  R"("create_time":"0001-01-01T00:00:00Z","os":"","arch":""})");
}

}  // namespace

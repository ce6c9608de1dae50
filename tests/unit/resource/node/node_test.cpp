/*
 * Checks the node views from the bottom up: requests and limits of a single pod, their totals
 * against what a node offers, then the node list, the list with host versions, and the detail
 * JSON. Small builders put together JSON fragments and decode them, so a test spells out just the
 * members it depends on. The list test passes its own pod fetcher, which records its calls and can
 * fail, to show when pods are fetched and what a failure does.
 */
#include "resource/node/node.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "json/record_encode.h"
#include "kube/types/decode.h"
#include "unit/resource/objects.h"

namespace {

using testing_resource::PodFrom;
using testing_resource::QueryOf;

// A node with these status members (JSON text without braces, e.g. `"allocatable":{...}`).
kube::Node MakeNode(const std::string& name, const std::string& status = "",
                    const std::string& spec = "") {
  // Both fragments go inside braces that are already written, so they must be comma-separated
  // members without a trailing comma.
  return kube::DecodeNode(R"({"metadata":{"name":")" + name + R"(","uid":"n-)" + name +
                          R"(","creationTimestamp":"2025-03-01T09:00:00Z"},"spec":{)" + spec +
                          R"(},"status":{)" + status + "}}");
}

// A pod whose spec is `spec` (JSON text without braces).
kube::Pod PodWithSpec(const std::string& spec) {
  return PodFrom(R"({"metadata":{"name":"p","namespace":"ns"},"spec":{)" + spec + "}}");
}

// `{"name":"c","resources":{...}}` with requests and limits as JSON objects ("" for none).
std::string Container(const std::string& requests, const std::string& limits = "") {
  std::string r = requests.empty() ? "" : R"("requests":)" + requests;
  std::string l = limits.empty() ? "" : R"("limits":)" + limits;
  // A comma belongs between the two members just when both exist; otherwise the JSON would not
  // parse. With both empty the result is "resources":{}.
  std::string sep = (!r.empty() && !l.empty()) ? "," : "";
  return R"({"name":"c","resources":{)" + r + sep + l + "}}";
}

// Returns "-" for an absent resource, so that a missing limit and a limit of "0" can be told
// apart.
std::string Text(const kube::ResourceList& list, const char* name) {
  const kube::Quantity* q = list.Find(name);
  return q ? q->String() : "-";
}

TEST(PodRequestsAndLimits, InitContainersRaiseToTheirLargestAndOverheadAddsWhereLimited) {
  struct Case {
    // Doubles as the failure message, since the specs are too long to recognise a case by.
    const char* what;
    std::string spec;
    const char* cpu_requests;
    const char* cpu_limits;
    const char* memory_requests;
  };
  // Two containers that add up to 300m cpu and 128Mi memory, the base that the init container
  // cases are measured against.
  const std::string two = "[" + Container(R"({"cpu":"100m","memory":"64Mi"})") + "," +
                          Container(R"({"cpu":"200m","memory":"64Mi"})") + "]";
  // Init containers are compared with the container sum for each resource separately: 500m beats
  // 300m, while 100Mi in the same init container loses to 128Mi. Overhead is added to requests
  // even where none were made, but to a limit just where a non-zero one exists: 1 cpu plus 50m
  // gives 1050m, "0" stays "0", and no limit stays absent.
  const Case cases[] = {
      {"sum of containers", R"("containers":)" + two, "300m", "-", "128Mi"},
      {"a larger init container wins",
       R"("containers":)" + two + R"(,"initContainers":[)" +
           Container(R"({"cpu":"500m","memory":"100Mi"})") + "]",
       "500m", "-", "128Mi"},
      {"a smaller init container does not",
       R"("containers":)" + two + R"(,"initContainers":[)" + Container(R"({"cpu":"250m"})") + "," +
           Container(R"({"memory":"1Gi"})") + "]",
       "300m", "-", "1Gi"},
      {"overhead without a limit goes to requests only",
       R"("containers":[)" + Container(R"({"cpu":"100m"})") +
           R"(],"overhead":{"cpu":"50m","memory":"10Mi"})",
       "150m", "-", "10Mi"},
      {"overhead with a limit goes to both",
       R"("containers":[)" + Container(R"({"cpu":"100m"})", R"({"cpu":"1"})") +
           R"(],"overhead":{"cpu":"50m"})",
       "150m", "1050m", "-"},
      {"a zero limit stays zero",
       R"("containers":[)" + Container("", R"({"cpu":"0"})") + R"(],"overhead":{"cpu":"50m"})",
       "50m", "0", "-"},
  };
  for (const Case& c : cases) {
    resource::PodResources r = resource::PodRequestsAndLimits(PodWithSpec(c.spec));
    EXPECT_EQ(Text(r.requests, "cpu"), c.cpu_requests) << c.what;
    EXPECT_EQ(Text(r.limits, "cpu"), c.cpu_limits) << c.what;
    EXPECT_EQ(Text(r.requests, "memory"), c.memory_requests) << c.what;
  }
}

TEST(NodeAllocatedResources, TotalsAndFractionsOfTheAllocatableAmounts) {
  // The two pod counts differ so that the test can tell which one is used. Capacity holds no cpu
  // or memory, so those bases have to come from allocatable.
  kube::Node node = MakeNode(
      "n", R"("allocatable":{"cpu":"4","memory":"4Gi","pods":"10"},"capacity":{"pods":"20"})");
  // The last two pods request nothing but still count towards allocated_pods.
  std::vector<kube::Pod> pods = {
      PodWithSpec(R"("containers":[)" +
                  Container(R"({"cpu":"500m","memory":"1Gi"})", R"({"cpu":"1","memory":"2Gi"})") +
                  "]"),
      PodWithSpec(R"("containers":[)" + Container(R"({"cpu":"1500m","memory":"512Mi"})") + "]"),
      PodWithSpec(R"("containers":[)" + Container("") + "]"),
      PodWithSpec(R"("containers":[)" + Container("") + "]"),
  };
  resource::NodeAllocatedResources a =
      resource::getNodeAllocatedResources(node, resource::PodPointers(pods));
  // Cpu is counted in thousandths: 500 + 1500 = 2000 of 4000, or 50 percent. The one limit of 1000
  // gives 25 percent.
  EXPECT_EQ(a.cpu_requests, 2000);
  EXPECT_EQ(a.cpu_requests_fraction, 50);
  EXPECT_EQ(a.cpu_limits, 1000);
  EXPECT_EQ(a.cpu_limits_fraction, 25);
  EXPECT_EQ(a.cpu_capacity, 4000);
  // Memory is in bytes: 1Gi + 512Mi = 1536Mi, which is 37.5 percent of 4096Mi. The fraction is not
  // rounded to a whole number.
  EXPECT_EQ(a.memory_requests, 1536LL << 20);
  EXPECT_EQ(a.memory_requests_fraction, 37.5);
  EXPECT_EQ(a.memory_limits, 2LL << 30);
  EXPECT_EQ(a.memory_limits_fraction, 50);
  EXPECT_EQ(a.memory_capacity, 4LL << 30);
  EXPECT_EQ(a.allocated_pods, 4);
  EXPECT_EQ(a.pod_capacity, 20);  // the capacity, not the allocatable 10
  // Four pods out of 20 are 20 percent; the allocatable 10 would have given 40.
  EXPECT_EQ(a.pod_fraction, 20);
}

TEST(NodeAllocatedResources, MissingOrZeroBasesGiveZeroFractions) {
  std::vector<kube::Pod> pods = {PodWithSpec(
      R"("containers":[)" + Container(R"({"cpu":"1","memory":"1Gi"})", R"({"cpu":"2"})") + "]")};
  // The bases are missing in the first status and zero in the second. Dividing by them would give
  // infinity or NaN, so the fractions must be 0 while the totals are still worked out.
  for (const char* status :
       {"", R"("allocatable":{"cpu":"0","memory":"0"},"capacity":{"pods":"0"})"}) {
    resource::NodeAllocatedResources a =
        resource::getNodeAllocatedResources(MakeNode("n", status), resource::PodPointers(pods));
    EXPECT_EQ(a.cpu_requests, 1000) << status;
    EXPECT_EQ(a.cpu_limits, 2000) << status;
    EXPECT_EQ(a.cpu_requests_fraction, 0) << status;
    EXPECT_EQ(a.cpu_limits_fraction, 0) << status;
    EXPECT_EQ(a.memory_requests_fraction, 0) << status;
    EXPECT_EQ(a.pod_fraction, 0) << status;
    EXPECT_EQ(a.cpu_capacity, 0) << status;
  }
}

TEST(NodeList, ReadyIsTheFirstReadyConditionOrUnknown) {
  struct Case {
    const char* conditions;
    const char* ready;
  };
  // The second case has two Ready conditions that disagree, and the first one counts. Other
  // condition types are passed over, and without a Ready condition the value is "Unknown", not
  // "False".
  const Case cases[] = {
      {R"([{"type":"MemoryPressure","status":"False"},{"type":"Ready","status":"True"}])", "True"},
      {R"([{"type":"Ready","status":"False"},{"type":"Ready","status":"True"}])", "False"},
      {R"([{"type":"MemoryPressure","status":"True"}])", "Unknown"},
      {"[]", "Unknown"},
  };
  for (const Case& c : cases) {
    kube::Node node = MakeNode("n", std::string(R"("conditions":)") + c.conditions);
    EXPECT_EQ(resource::toNode(node, {}).ready, c.ready) << c.conditions;
    // The detail view leaves ready empty even when the node has a Ready condition, so a reader of
    // it has to look at the conditions.
    resource::NodeDetail detail = resource::BuildNodeDetail(node, {}, {}, {}, {}, {});
    EXPECT_EQ(detail.node.ready, "") << c.conditions;
  }
}

TEST(NodeList, PodsAreFetchedForThePageOnlyAndAFailedFetchShowsNoPods) {
  std::vector<kube::Node> nodes = {MakeNode("a"), MakeNode("b"), MakeNode("c"), MakeNode("d")};
  std::vector<std::string> asked;
  // Records the name before it can throw, so the failed fetch for c is still counted as asked.
  auto pods_of = [&](const kube::Node& node) {
    asked.push_back(node.metadata.name);
    if (node.metadata.name == "c") throw std::runtime_error("pods of c are forbidden");
    return std::vector<kube::Pod>{
        PodWithSpec(R"("containers":[)" + Container(R"({"cpu":"1"})") + "]")};
  };
  // Descending by name gives d, c, b, a, and the first page of two holds d and c.
  resource::NodeList list = resource::BuildNodeList(
      nodes, {}, QueryOf("sortBy=d,name&itemsPerPage=2&page=1"), nullptr, pods_of);
  // Fetching must wait until sorting and paging are done: a and b are not asked for, and the calls
  // follow the page order.
  EXPECT_EQ(asked, (std::vector<std::string>{"d", "c"}));
  EXPECT_EQ(list.list_meta.total_items, 4);
  ASSERT_EQ(list.nodes.size(), 2u);
  EXPECT_EQ(list.nodes[0].allocated_resources.cpu_requests, 1000);
  EXPECT_EQ(list.nodes[0].allocated_resources.allocated_pods, 1);
  // The exception stays inside the list building. Node c keeps its row, with no pods allocated,
  // and d is unaffected.
  EXPECT_EQ(list.nodes[1].object_meta.name, "c");
  EXPECT_EQ(list.nodes[1].allocated_resources.allocated_pods, 0);
  EXPECT_TRUE(list.cumulative_metrics.empty());
}

TEST(MyNodeList, TheLastRecordOfTheExactHostNameGivesTheVersion) {
  resource::NodeList list;
  for (const char* name : {"cp-1", "worker-1", "Worker-2"}) {
    resource::Node n;
    n.object_meta.name = name;
    list.nodes.push_back(n);
  }
  list.list_meta.total_items = 3;
  // cp-1 has two records and the later one, 38.2, wins. "worker-2" and "WORKER-1" differ from the
  // node names just in letter case, which is enough not to match, so those versions stay empty.
  resource::MyNodeList my = resource::toMyNodeList(
      list, {{"cp-1", "38.1"}, {"worker-2", "37.9"}, {"cp-1", "38.2"}, {"WORKER-1", "36.0"}});
  ASSERT_EQ(my.nodes.size(), 3u);
  EXPECT_EQ(my.nodes[0].rpm_ostree_version, "38.2");
  EXPECT_EQ(my.nodes[1].rpm_ostree_version, "");
  EXPECT_EQ(my.nodes[2].rpm_ostree_version, "");
  EXPECT_EQ(my.list_meta.total_items, 3);
  // The JSON key is spelled differently from the field, so it is checked on its own.
  EXPECT_NE(json::Marshal(my.nodes[0]).find(R"("RpmOStreeVersion":"38.2")"), std::string::npos);
}

TEST(NodeDetail, EmptyListsAreNullOrLeftOutAndImagesAreFlattened) {
  struct Case {
    const char* what;
    // The present and absent lists hold pieces of JSON text searched for in the output, so an
    // absent entry is the bare key and a present one includes its value.
    kube::Node node;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  // Empty lists are not treated alike: conditions and containerImages become null, metrics becomes
  // [], and taints and addresses lose their key. In the full node the names of both images run
  // into one list in order, and lastHeartbeatTime appears as lastProbeTime.
  const Case cases[] = {
      {"bare node",
       MakeNode("bare", R"("addresses":[])", R"("taints":[])"),
       {R"("ready":"")", R"("conditions":null)", R"("containerImages":null)", R"("metrics":[])",
        R"("nodeInfo":null)"},
       {R"("taints")", R"("addresses")"}},
      {"full node",
       MakeNode(
           "full",
           R"("images":[{"names":["a@sha256:1","a:1"]},{"names":["b:2"]}],)"
           R"("addresses":[{"type":"InternalIP","address":"10.0.0.1"}],)"
           R"("conditions":[{"type":"Ready","status":"True","lastHeartbeatTime":"2025-03-01T09:00:12Z"}],)"
           R"("nodeInfo":{"kernelVersion":"6.1","architecture":"amd64"})",
           R"("taints":[{"key":"k","effect":"NoSchedule"}],"unschedulable":true)"),
       {R"("containerImages":["a@sha256:1","a:1","b:2"])",
        R"("taints":[{"key":"k","effect":"NoSchedule"}])",
        R"("addresses":[{"type":"InternalIP","address":"10.0.0.1"}])",
        R"("lastProbeTime":"2025-03-01T09:00:12Z")", R"("unschedulable":true)",
        R"("nodeInfo":{"kernelVersion":"6.1","architecture":"amd64"})"},
       {}},
  };
  for (const Case& c : cases) {
    // The variable hides the namespace of the same name for ordinary use, but a name before :: is
    // looked up among namespaces and types, so json::Marshal still resolves.
    std::string json = json::Marshal(resource::BuildNodeDetail(c.node, {}, {}, {}, {}, {}));
    for (const char* p : c.present)
      EXPECT_NE(json.find(p), std::string::npos) << c.what << ": " << p << "\n" << json;
    for (const char* a : c.absent)
      EXPECT_EQ(json.find(a), std::string::npos) << c.what << ": " << a;
  }
}

}  // namespace

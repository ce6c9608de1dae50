// The node views and the cluster summary over HTTP: a private kubesim holding three nodes of
// our own (node_fixtures/nodes.yaml), the real server in front of it with OS versions stored
// in its MariaDB database, answers compared with the real kubectl where it computes the same
// thing (allocated resources, counts), and faults injected into kubesim for the error paths
// (the answers' bytes are checked in golden_test.cpp). A second suite runs the demo cluster
// with its metrics sidecar taken up and down.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "integration/metrics/sidecar_sim.h"
#include "integration/views/view_clusters.h"
#include "kube/quantity.h"

namespace {

using testing_support::HttpClient;
using testing_support::KubesimProcess;
using testing_support::ServerOptions;
using testing_support::ServerProcess;

using testing_support::ListedNames;

// The items of `kubectl get <args> -o json`, by name.
std::vector<std::string> KubectlNames(const KubesimProcess& sim, std::vector<std::string> args) {
  args.insert(args.begin(), "get");
  args.insert(args.end(), {"-o", "json"});
  testing_support::CommandResult r = sim.Kubectl(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> out;
  const json::Value list = json::Parse(r.out);
  for (const json::Value& item : list.Find("items")->as_array()) {
    out.push_back(item.Find("metadata")->GetString("name"));
  }
  return out;
}

// kubectl's "Allocated resources" of a node: {"cpu" -> {requests, limits}, "memory" -> ...}
// as quantities, from `kubectl describe node`, which sums the node's non-terminated pods.
std::map<std::string, std::pair<kube::Quantity, kube::Quantity>> KubectlAllocated(
    const KubesimProcess& sim, const std::string& node) {
  testing_support::CommandResult r = sim.Kubectl({"describe", "node", node});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::map<std::string, std::pair<kube::Quantity, kube::Quantity>> out;
  std::istringstream in(r.out.substr(r.out.find("Allocated resources:")));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string resource, requests, requests_percent, limits;
    fields >> resource >> requests >> requests_percent >> limits;
    if (resource == "cpu" || resource == "memory") {
      out[resource] = {kube::Quantity::Parse(requests), kube::Quantity::Parse(limits)};
    }
    if (resource == "Events:") break;
  }
  return out;
}

class NodeViews : public testing_support::ViewTest {
 protected:
  static void SetUpTestSuite() { Start(view_clusters::Nodes()); }

  // The listed node of that name.
  static const json::Value* Listed(const json::Value& list, const std::string& name) {
    for (const json::Value& n : Data(list).Find("nodes")->as_array()) {
      if (n.Find("objectMeta")->GetString("name") == name) return &n;
    }
    return nullptr;
  }
};

TEST_F(NodeViews, ListWithStoredVersionsIsAudited) {
  ASSERT_EQ(Code(Get("/v1/node")), 200);
  EXPECT_EQ(LastAudit(), "集群 节点/节点列表\n");
  json::Value list = Get("/v1/node");
  ASSERT_EQ(Code(list), 200) << list.Dump();
  EXPECT_EQ(ListedNames(Data(list).Find("nodes")), KubectlNames(*kubesim_, {"nodes"}));
  // The later of alpha's two records; "BETA" is not beta.
  EXPECT_EQ(Listed(list, "alpha")->GetString("RpmOStreeVersion"), "39.20250115.0");
  EXPECT_EQ(Listed(list, "beta")->GetString("RpmOStreeVersion"), "");
  EXPECT_EQ(Data(list).Find("cumulativeMetrics")->Dump(), "[]");
}

TEST_F(NodeViews, AllocatedResourcesAgreeWithKubectlAndLeaveOutFinishedPods) {
  json::Value list = Get("/v1/node");
  ASSERT_EQ(Code(list), 200) << list.Dump();
  for (const std::string name : {"alpha", "beta", "gamma"}) {
    SCOPED_TRACE(name);
    const json::Value& a = *Listed(list, name)->Find("allocatedResources");
    auto kubectl = KubectlAllocated(*kubesim_, name);
    EXPECT_EQ(a.Find("cpuRequests")->as_int(), kubectl["cpu"].first.MilliValue());
    EXPECT_EQ(a.Find("cpuLimits")->as_int(), kubectl["cpu"].second.MilliValue());
    EXPECT_EQ(a.Find("memoryRequests")->as_int(), kubectl["memory"].first.Value());
    EXPECT_EQ(a.Find("memoryLimits")->as_int(), kubectl["memory"].second.Value());
  }
  struct Case {
    const char* node;
    int64_t allocated_pods;
    double cpu_requests_fraction, cpu_limits_fraction, memory_requests_fraction, pod_fraction;
  };
  const Case cases[] = {
      // 450m + 50m overhead and 1500m (its init container) of 4 cores; the limit of 1 core
      // gets the overhead too; the succeeded and the failed pod do not count.
      {"alpha", 2, 50, 26.25, 12.5, 20},
      {"beta", 1, 0, 0, 12.5, 25},  // no allocatable CPU
      {"gamma", 0, 0, 0, 0, 0},     // allocatable CPU 0, pod capacity 0
  };
  for (const Case& c : cases) {
    const json::Value& a = *Listed(list, c.node)->Find("allocatedResources");
    EXPECT_EQ(a.Find("allocatedPods")->as_int(), c.allocated_pods) << c.node;
    EXPECT_EQ(a.Find("cpuRequestsFraction")->as_double(), c.cpu_requests_fraction) << c.node;
    EXPECT_EQ(a.Find("cpuLimitsFraction")->as_double(), c.cpu_limits_fraction) << c.node;
    EXPECT_EQ(a.Find("memoryRequestsFraction")->as_double(), c.memory_requests_fraction) << c.node;
    EXPECT_EQ(a.Find("podFraction")->as_double(), c.pod_fraction) << c.node;
  }
}

TEST_F(NodeViews, ReadyIsUnknownWithoutAConditionInTheListAndEmptyInTheDetail) {
  json::Value list = Get("/v1/node");
  const std::map<std::string, std::string> ready = {
      {"alpha", "True"}, {"beta", "Unknown"}, {"gamma", "False"}};
  for (const auto& [name, want] : ready) {
    EXPECT_EQ(Listed(list, name)->GetString("ready"), want) << name;
    json::Value detail = Get("/v1/node/" + name);
    ASSERT_EQ(Code(detail), 200) << detail.Dump();
    EXPECT_EQ(Data(detail).GetString("ready"), "") << name;
  }
}

TEST_F(NodeViews, ListIsFilteredSortedAndPaged) {
  struct Case {
    const char* query;
    std::vector<std::string> names;
    int64_t total;
  };
  const Case cases[] = {
      {"?itemsPerPage=1&page=2&sortBy=d,name", {"beta"}, 3},
      {"?sortBy=d,creationTimestamp", {"gamma", "beta", "alpha"}, 3},
      {"?filterBy=name,et", {"beta"}, 1},
      {"?filterBy=namespace,x", {}, 0},
      {"?itemsPerPage=2&page=3", {}, 3},
  };
  for (const Case& c : cases) {
    json::Value r = Get(std::string("/v1/node") + c.query);
    ASSERT_EQ(Code(r), 200) << c.query << r.Dump();
    EXPECT_EQ(ListedNames(Data(r).Find("nodes")), c.names) << c.query;
    EXPECT_EQ(Data(r).Find("listMeta")->Find("totalItems")->as_int(), c.total) << c.query;
  }
}

TEST_F(NodeViews, DetailOfOneNodeWithItsPagedPodsAndEvents) {
  ASSERT_EQ(Code(Get("/v1/node/alpha")), 200);
  EXPECT_EQ(LastAudit(), "集群 节点/获取节点详情信息\n");

  json::Value paged = Get("/v1/node/alpha?itemsPerPage=1&page=2&sortBy=a,name");
  ASSERT_EQ(Code(paged), 200) << paged.Dump();
  const json::Value& d = Data(paged);
  EXPECT_EQ(ListedNames(d.Find("podList")->Find("pods")), std::vector<std::string>{"batch-0"});
  EXPECT_EQ(d.Find("podList")->Find("listMeta")->Find("totalItems")->as_int(), 2);
  EXPECT_EQ(ListedNames(d.Find("eventList")->Find("events")), std::vector<std::string>{"alpha.2"});
  EXPECT_EQ(d.Find("eventList")->Find("listMeta")->Find("totalItems")->as_int(), 3);
  // The allocated resources count every pod, whatever the page.
  EXPECT_EQ(d.Find("allocatedResources")->Find("allocatedPods")->as_int(), 2);

  json::Value gamma = Get("/v1/node/gamma");
  ASSERT_EQ(Code(gamma), 200) << gamma.Dump();
  EXPECT_TRUE(Data(gamma).Find("containerImages")->is_null());
  EXPECT_EQ(Data(gamma).Find("taints"), nullptr);
  EXPECT_EQ(Data(gamma).Find("addresses"), nullptr);
  EXPECT_TRUE(Data(gamma).Find("unschedulable")->as_bool());
}

TEST_F(NodeViews, PodsAndEventsOfANodePagedAndAudited) {
  struct Case {
    const char* path;
    const char* items;
    std::vector<std::string> names;
    int64_t total;
    const char* audit;
  };
  const Case cases[] = {
      {"/v1/node/alpha/pod", "pods", {"api-0", "batch-0"}, 2, "集群 节点/获取node pod信息\n"},
      {"/v1/node/alpha/pod?sortBy=d,name&itemsPerPage=1&page=1",
       "pods",
       {"batch-0"},
       2,
       "集群 节点/获取node pod信息\n"},
      {"/v1/node/alpha/pod?filterBy=status,Init",
       "pods",
       {"batch-0"},
       1,
       "集群 节点/获取node pod信息\n"},
      {"/v1/node/gamma/pod", "pods", {}, 0, "集群 节点/获取node pod信息\n"},
      // By its name as UID first, then by its UID.
      {"/v1/node/alpha/event",
       "events",
       {"alpha.3", "alpha.1", "alpha.2"},
       3,
       "集群 节点/获取node event信息\n"},
      {"/v1/node/alpha/event?sortBy=d,firstSeen&itemsPerPage=2&page=1",
       "events",
       {"alpha.2", "alpha.3"},
       3,
       "集群 节点/获取node event信息\n"},
      {"/v1/node/beta/event", "events", {}, 0, "集群 节点/获取node event信息\n"},
  };
  for (const Case& c : cases) {
    json::Value r = Get(c.path);
    ASSERT_EQ(Code(r), 200) << c.path << r.Dump();
    EXPECT_EQ(ListedNames(Data(r).Find(c.items)), c.names) << c.path;
    EXPECT_EQ(Data(r).Find("listMeta")->Find("totalItems")->as_int(), c.total) << c.path;
    EXPECT_EQ(LastAudit(), c.audit) << c.path;
  }
  // The pending pod carries the warning about it.
  json::Value pods = Get("/v1/node/alpha/pod?filterBy=name,batch");
  const json::Value& warnings = *Data(pods).Find("pods")->as_array()[0].Find("warnings");
  ASSERT_EQ(warnings.as_array().size(), 1u) << warnings.Dump();
  EXPECT_EQ(warnings.as_array()[0].GetString("reason"), "BackOff");
}

TEST_F(NodeViews, MissingNodeAnswersTheApiNotFoundText) {
  for (const char* path : {"/v1/node/nope", "/v1/node/nope/pod", "/v1/node/nope/event"}) {
    json::Value r = Get(path);
    EXPECT_EQ(Code(r), 400) << path;
    EXPECT_EQ(r.GetString("message"), "nodes \"nope\" not found") << path;
    EXPECT_TRUE(Data(r).is_null()) << path;
  }
}

TEST_F(NodeViews, ForbiddenPodsAreCollectedWhileOtherFailuresFailTheView) {
  SetFaults(
      "GET /api/v1/pods 403 Forbidden pods is forbidden: User \"viewer\" cannot list "
      "resource \"pods\" in API group \"\" at the cluster scope\n");
  json::Value detail = Get("/v1/node/alpha");
  ASSERT_EQ(Code(detail), 200) << detail.Dump();
  const json::Value& d = Data(detail);
  ASSERT_EQ(d.Find("errors")->as_array().size(), 1u) << d.Dump();
  EXPECT_EQ(d.Find("errors")->as_array()[0].Find("ErrStatus")->Find("code")->as_int(), 403);
  EXPECT_EQ(d.Find("podList")->Find("errors")->as_array().size(), 1u);
  EXPECT_EQ(d.Find("allocatedResources")->Find("allocatedPods")->as_int(), 0);
  EXPECT_EQ(d.Find("eventList")->Find("listMeta")->Find("totalItems")->as_int(), 3);

  json::Value pods = Get("/v1/node/alpha/pod");
  ASSERT_EQ(Code(pods), 200) << pods.Dump();
  EXPECT_EQ(Data(pods).Find("errors")->as_array().size(), 1u);

  // The list shows every node, with nothing allocated, and logs why.
  json::Value list = Get("/v1/node");
  ASSERT_EQ(Code(list), 200) << list.Dump();
  EXPECT_EQ(ListedNames(Data(list).Find("nodes")),
            (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(Listed(list, "alpha")->Find("allocatedResources")->Find("cpuRequests")->as_int(), 0);
  EXPECT_NE(server_->ReadLog().find("Couldn't get pods of alpha node: pods is forbidden"),
            std::string::npos);

  struct Case {
    const char* faults;
    const char* path;
    const char* message;
  };
  const Case cases[] = {
      {"GET /api/v1/nodes/alpha 403 Forbidden nodes \"alpha\" is forbidden\n", "/v1/node/alpha",
       "nodes \"alpha\" is forbidden"},
      {"GET /api/v1/pods 500 InternalError etcd is unavailable\n", "/v1/node/alpha",
       "etcd is unavailable"},
      {"GET /api/v1/nodes 500 InternalError etcd is unavailable\n", "/v1/node",
       "etcd is unavailable"},
      {"GET /version 500 InternalError no version\n", "/v1/cluster/info", "no version"},
      {"GET /api/v1/events 500 InternalError etcd is unavailable\n", "/v1/cluster/event",
       "etcd is unavailable"},
  };
  for (const Case& c : cases) {
    SetFaults(c.faults);
    json::Value r = Get(c.path);
    EXPECT_EQ(Code(r), 400) << c.path << r.Dump();
    EXPECT_EQ(r.GetString("message"), c.message) << c.path;
  }
  EXPECT_NE(server_->ReadLog().find("Node list: etcd is unavailable"), std::string::npos);
  // Forbidden nodes leave an empty list carrying the error.
  SetFaults("GET /api/v1/nodes 403 Forbidden nodes is forbidden\n");
  json::Value forbidden = Get("/v1/node");
  ASSERT_EQ(Code(forbidden), 200) << forbidden.Dump();
  EXPECT_EQ(Data(forbidden).Find("nodes")->Dump(), "[]");
  EXPECT_EQ(Data(forbidden).Find("errors")->as_array().size(), 1u);
}

TEST_F(NodeViews, ClusterInfoCountsAreTotalsWhilePagingPicksTheNodeDescribed) {
  testing_support::CommandResult version = kubesim_->Kubectl({"version", "-o", "json"});
  ASSERT_EQ(version.exit_code, 0) << version.err;
  const std::string git_version =
      json::Parse(version.out).Find("serverVersion")->GetString("gitVersion");
  const auto pod_count = static_cast<int64_t>(KubectlNames(*kubesim_, {"pods", "-A"}).size());
  const auto node_count = static_cast<int64_t>(KubectlNames(*kubesim_, {"nodes"}).size());

  struct Case {
    const char* query;
    int64_t nodes, pods;
    const char *create_time, *os, *arch;
  };
  const Case cases[] = {
      {"", node_count, pod_count, "2025-01-01T09:00:00Z", "linux", "amd64"},
      {"?itemsPerPage=1&page=2", node_count, pod_count, "2025-01-02T09:00:00Z", "", "arm64"},
      {"?sortBy=d,name&itemsPerPage=1", node_count, pod_count, "2025-01-03T09:00:00Z", "linux",
       "amd64"},
      {"?filterBy=name,zzz", 0, 0, "0001-01-01T00:00:00Z", "", ""},  // no node: empty fields
      {"?filterBy=name,-0", 0, pod_count, "0001-01-01T00:00:00Z", "", ""},
  };
  for (const Case& c : cases) {
    json::Value r = Get(std::string("/v1/cluster/info") + c.query);
    ASSERT_EQ(Code(r), 200) << c.query << r.Dump();
    const json::Value& info = Data(r);
    EXPECT_EQ(info.GetString("version"), git_version) << c.query;
    EXPECT_EQ(info.GetString("api_host"), kubesim_->url()) << c.query;
    EXPECT_EQ(info.Find("node_num")->as_int(), c.nodes) << c.query;
    EXPECT_EQ(info.Find("pod_num")->as_int(), c.pods) << c.query;
    EXPECT_EQ(info.GetString("create_time"), c.create_time) << c.query;
    EXPECT_EQ(info.GetString("os"), c.os) << c.query;
    EXPECT_EQ(info.GetString("arch"), c.arch) << c.query;
  }
  EXPECT_EQ(pod_count, 6);
  EXPECT_EQ(LastAudit(), "集群 ClusterInfo/获取ClusterInfo\n");
}

TEST_F(NodeViews, ClusterEventsAreEveryEventPagedAndAudited) {
  std::vector<std::string> kubectl = KubectlNames(*kubesim_, {"events", "-A"});
  json::Value all = Get("/v1/cluster/event");
  ASSERT_EQ(Code(all), 200) << all.Dump();
  std::vector<std::string> names = ListedNames(Data(all).Find("events"));
  EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
            std::multiset<std::string>(kubectl.begin(), kubectl.end()));
  EXPECT_EQ(LastAudit(), "集群 ClusterInfo/获取集群事件\n");

  json::Value page = Get("/v1/cluster/event?sortBy=a,name&itemsPerPage=2&page=2");
  ASSERT_EQ(Code(page), 200) << page.Dump();
  EXPECT_EQ(ListedNames(Data(page).Find("events")),
            (std::vector<std::string>{"alpha.3", "batch-0.1"}));
  EXPECT_EQ(Data(page).Find("listMeta")->Find("totalItems")->as_int(),
            static_cast<int64_t>(kubectl.size()));
}

// ---- The demo cluster, with its metrics sidecar

class DemoNodes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sidecar_ = new metrics_testing::SidecarSim(/*down_at_start=*/false);
    server_ =
        new ServerProcess(ServerOptions{.conf = {{"kubeconfig_file", sidecar_->sim().kubeconfig()},
                                                 {"metric_client_check_period", "1"}}});
  }
  static void TearDownTestSuite() {
    delete server_;
    delete sidecar_;
  }

  static metrics_testing::SidecarSim* sidecar_;
  static ServerProcess* server_;
};
metrics_testing::SidecarSim* DemoNodes::sidecar_ = nullptr;
ServerProcess* DemoNodes::server_ = nullptr;

TEST_F(DemoNodes, NodesReadinessAndAllocatedResourcesAgreeWithKubectl) {
  const KubesimProcess& sim = sidecar_->sim();
  HttpClient client = server_->AdminClient();
  json::Value list = client.Get("/v1/node").Json();
  ASSERT_EQ(list.Find("code")->as_int(), 200) << list.Dump();
  const json::Value::Array& nodes = list.Find("data")->Find("nodes")->as_array();
  EXPECT_EQ(ListedNames(list.Find("data")->Find("nodes")), KubectlNames(sim, {"nodes"}));

  testing_support::CommandResult r = sim.Kubectl({"get", "nodes", "-o", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::map<std::string, std::string> kubectl_ready;
  const json::Value kubectl_nodes = json::Parse(r.out);
  for (const json::Value& n : kubectl_nodes.Find("items")->as_array()) {
    std::string ready = "Unknown";
    for (const json::Value& c : n.Find("status")->Find("conditions")->as_array()) {
      if (c.GetString("type") == "Ready") {
        ready = c.GetString("status");
        break;
      }
    }
    kubectl_ready[n.Find("metadata")->GetString("name")] = ready;
  }
  bool some_unknown = false;
  for (const json::Value& n : nodes) {
    const std::string name = n.Find("objectMeta")->GetString("name");
    SCOPED_TRACE(name);
    EXPECT_EQ(n.GetString("ready"), kubectl_ready[name]);
    some_unknown = some_unknown || n.GetString("ready") == "Unknown";
    const json::Value& a = *n.Find("allocatedResources");
    auto kubectl = KubectlAllocated(sim, name);
    EXPECT_EQ(a.Find("cpuRequests")->as_int(), kubectl["cpu"].first.MilliValue());
    EXPECT_EQ(a.Find("cpuLimits")->as_int(), kubectl["cpu"].second.MilliValue());
    EXPECT_EQ(a.Find("memoryRequests")->as_int(), kubectl["memory"].first.Value());
    EXPECT_EQ(a.Find("memoryLimits")->as_int(), kubectl["memory"].second.Value());
  }
  EXPECT_TRUE(some_unknown) << "the demo keeps one node without a Ready condition";
}

TEST_F(DemoNodes, MetricsWhileTheSidecarIsUpAndNoneWhileItIsDown) {
  HttpClient client = server_->AdminClient();
  auto cumulative = [&](const std::string& path, const char* key) {
    json::Value r = client.Get(path).Json();
    EXPECT_EQ(r.Find("code")->as_int(), 200) << r.Dump();
    return r.Find("data")->Find(key)->as_array().size();
  };
  sidecar_->Up();
  ASSERT_TRUE(metrics_testing::WaitFor([&] {
    return cumulative("/v1/node", "cumulativeMetrics") > 0;
  })) << "the node list never carried metrics";
  EXPECT_GT(cumulative("/v1/node/worker-1", "metrics"), 0u);

  json::Value list = client.Get("/v1/node").Json();
  std::set<std::string> metric_names;
  for (const json::Value& m : list.Find("data")->Find("cumulativeMetrics")->as_array()) {
    metric_names.insert(m.GetString("metricName"));
  }
  EXPECT_EQ(metric_names, (std::set<std::string>{"cpu/usage_rate", "memory/usage"}));

  sidecar_->Down();
  ASSERT_TRUE(metrics_testing::WaitFor([&] {
    return cumulative("/v1/node", "cumulativeMetrics") == 0;
  })) << "the node list kept metrics without the sidecar";
  EXPECT_EQ(cumulative("/v1/node/worker-1", "metrics"), 0u);
  sidecar_->Up();
}

}  // namespace

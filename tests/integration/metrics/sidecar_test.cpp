// The sidecar client against kubesim's sidecar, reached through the API server's service
// proxy: request compression proven by the sidecar's own count, and the sums compared with
// the series the sidecar hands to kubectl.
#include "integration/metric/sidecar/sidecar.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json/value.h"
#include "kube/config.h"
#include "kube/kinds.h"
#include "sidecar_sim.h"

namespace {

using metric::DataPoint;
using metric::ResourceSelector;
using metrics_testing::kProxy;
using metrics_testing::SidecarSim;

constexpr const char* kTimeBase = "1740823200";

class SidecarClientTest : public testing::Test {
 protected:
  SidecarClientTest()
      : sidecar_(false, {"--sidecar-time", kTimeBase}),
        k8s_(std::make_shared<kube::Client>(kube::LoadKubeconfig(sidecar_.sim().kubeconfig()))),
        client_(metric::CreateSidecarClient("", k8s_, "kube-system").client) {}

  // The series of one object as the sidecar answers kubectl, as data points by x.
  std::map<int64_t, int64_t> Direct(const std::string& path) {
    testing_support::CommandResult r =
        sidecar_.sim().Kubectl({"get", "--raw", std::string(kProxy) + path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::map<int64_t, int64_t> out;
    const json::Value answer = json::Parse(r.out);
    for (const json::Value& item : answer.Find("items")->as_array()) {
      for (const json::Value& p : item.Find("dataPoints")->as_array()) {
        out[p.Find("x")->as_int()] += p.Find("y")->as_int();
      }
    }
    return out;
  }

  static std::vector<DataPoint> Points(const std::map<int64_t, int64_t>& by_x) {
    std::vector<DataPoint> out;
    for (const auto& [x, y] : by_x) out.push_back({x, y});
    return out;
  }

  SidecarSim sidecar_;
  std::shared_ptr<kube::Client> k8s_;
  std::shared_ptr<metric::sidecarClient> client_;
};

TEST_F(SidecarClientTest, TwoDeploymentsOfOneNamespaceCostOnePodListRequest) {
  std::vector<kube::Pod> pods = kube::ListObjects<kube::Pod>(*k8s_, "demo").items;
  std::vector<ResourceSelector> selectors;
  std::string names;  // the pods of both deployments, in the cache's order, each once
  for (const kube::Deployment& d : kube::ListObjects<kube::Deployment>(*k8s_, "demo").items) {
    if (d.metadata.name != "web" && d.metadata.name != "api") continue;
    selectors.push_back(
        {"demo", "deployment", d.metadata.name, d.spec.selector->match_labels, d.metadata.uid});
    for (const kube::Pod& p : pods) {
      if (p.metadata.labels.Get("app") == d.metadata.name) {
        names += (names.empty() ? "" : ",") + p.metadata.name;
      }
    }
  }
  ASSERT_EQ(selectors.size(), 2u);
  sidecar_.ResetCounts();

  metric::MetricPromises got =
      client_->DownloadMetric(selectors, "cpu/usage_rate", metric::CachedResources{pods});

  json::Value counts = sidecar_.Counts();
  EXPECT_EQ(counts.Find("podList")->as_int(), 1);
  EXPECT_EQ(counts.Find("node")->as_int(), 0);
  EXPECT_EQ(counts.Find("requests")->as_array().at(0).as_string(),
            "/api/v1/quillmark/namespaces/demo/pod-list/" + names + "/metrics/cpu/usage_rate");
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < selectors.size(); ++i) {
    SCOPED_TRACE(selectors[i].resource_name);
    // The sum over the deployment's pods, each asked alone (a pending pod has no series).
    std::map<int64_t, int64_t> want;
    for (const kube::Pod& p : pods) {
      if (p.metadata.labels.Get("app") != selectors[i].resource_name) continue;
      for (const auto& [x, y] : Direct("/api/v1/quillmark/namespaces/demo/pod-list/" +
                                       p.metadata.name + "/metrics/cpu/usage_rate")) {
        want[x] += y;
      }
    }
    ASSERT_FALSE(want.empty());
    std::optional<metric::Metric> m = got[i].GetMetric();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->data_points, Points(want));
    EXPECT_EQ(m->aggregate, "sum");
  }
}

TEST_F(SidecarClientTest, NodesAreAskedOneByOne) {
  std::vector<ResourceSelector> selectors;
  for (const kube::Node& n : kube::ListObjects<kube::Node>(*k8s_, "").items) {
    selectors.push_back({"", "node", n.metadata.name, {}, n.metadata.uid});
  }
  selectors.push_back({"", "node", "gone", {}, "uid-gone"});
  sidecar_.ResetCounts();
  metric::MetricPromises got =
      client_->DownloadMetric(selectors, "memory/usage", metric::NoResourceCache);
  EXPECT_EQ(sidecar_.Count("node"), static_cast<int64_t>(selectors.size()));
  EXPECT_EQ(sidecar_.Count("podList"), 0);
  for (size_t i = 0; i < selectors.size(); ++i) {
    SCOPED_TRACE(selectors[i].resource_name);
    std::optional<metric::Metric> m = got[i].GetMetric();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->data_points, Points(Direct("/api/v1/quillmark/nodes/" +
                                            selectors[i].resource_name + "/metrics/memory/usage")));
    EXPECT_EQ(m->metric_points.size(), m->data_points.size());
  }
}

TEST_F(SidecarClientTest, HealthCheckGoesThroughTheProxy) {
  EXPECT_EQ(client_->HealthCheck(), nullptr);
  EXPECT_EQ(sidecar_.Count("healthz"), 1);
  sidecar_.Down();
  std::exception_ptr err = client_->HealthCheck();
  ASSERT_NE(err, nullptr);
  try {
    std::rethrow_exception(err);
  } catch (const kube::StatusError& e) {
    EXPECT_EQ(e.code(), 503);
    EXPECT_EQ(e.message(), metrics_testing::kDownMessage);
  }
  // A namespace without the sidecar service: the proxy answers 404.
  auto elsewhere = metric::CreateSidecarClient("", k8s_, "demo").client;
  EXPECT_NE(elsewhere->HealthCheck(), nullptr);
}

// The requests of a node list all used to start at once, one thread each: on a cluster of a
// thousand nodes, a thousand requests in flight at the API server. Now at most
// TaskGroup::kMaxParallel are, with the same answers.
TEST(SidecarClientConcurrency, ANodeListKeepsAtMostSixteenRequestsInFlight) {
  // The sidecar's answers take long beside the connection set-ups, and the simulator has a
  // thread for every node, so that requests started together overlap there (unbounded, all
  // ~67 of them did).
  SidecarSim sidecar(false, {"--sidecar-time", kTimeBase, "--synthetic-nodes", "64",
                             "--sidecar-latency", "1000", "--threads", "80"});
  auto k8s = std::make_shared<kube::Client>(kube::LoadKubeconfig(sidecar.sim().kubeconfig()));
  auto client = metric::CreateSidecarClient("", k8s, "kube-system").client;
  std::vector<ResourceSelector> selectors;
  for (const kube::Node& n : kube::ListObjects<kube::Node>(*k8s, "").items) {
    selectors.push_back({"", "node", n.metadata.name, {}, n.metadata.uid});
  }
  ASSERT_GE(selectors.size(), 64u);
  sidecar.ResetCounts();

  metric::MetricPromises got =
      client->DownloadMetric(selectors, "cpu/usage_rate", metric::NoResourceCache);

  json::Value counts = sidecar.Counts();
  EXPECT_EQ(counts.Find("node")->as_int(), static_cast<int64_t>(selectors.size()));
  testing_support::CommandResult in_flight =
      sidecar.sim().Kubectl({"get", "--raw", "/debug/sidecar/in-flight"});
  ASSERT_EQ(in_flight.exit_code, 0) << in_flight.err;
  EXPECT_LE(json::Parse(in_flight.out).Find("max")->as_int(),
            static_cast<int64_t>(metric::TaskGroup::kMaxParallel));
  ASSERT_EQ(got.size(), selectors.size());
  for (size_t i = 0; i < selectors.size(); ++i) {
    std::optional<metric::Metric> m = got[i].GetMetric();
    ASSERT_TRUE(m.has_value()) << selectors[i].resource_name;
    EXPECT_EQ(m->data_points.size(), 15u) << selectors[i].resource_name;
    EXPECT_EQ(m->label, (metric::Label{{"node", {selectors[i].uid}}}));
  }
}

}  // namespace

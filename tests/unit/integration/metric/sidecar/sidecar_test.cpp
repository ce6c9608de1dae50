/*
 * Checks the sidecar metric client through a fake REST client: which paths it asks for, how one
 * answer is shared out among pods, nodes and deployments, and what the promises hold when an item
 * or a whole request is lost. Items are found by the name that stands first in their "uids", so an
 * answer may list them in another order than the request. The public download calls give one
 * metric per selector, whereas downloadMetricForEachTargetResource gives one outcome per name and
 * needs a task group that has ended before its promises are read. The last tests cover health
 * checks and creation.
 */
#include "integration/metric/sidecar/sidecar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../fake_rest.h"
#include "../pods.h"

namespace {

using metric::CachedResources;
using metric::DataPoint;
using metric::Metric;
using metric::MetricPromises;
using metric::ResourceSelector;
using metric_testing::FakeRESTClient;
using metric_testing::MakePod;
using metric_testing::SamplesJson;

constexpr const char* kCpu = "cpu/usage_rate";

// One answer item: the sidecar puts the object's name first in "uids".
std::string Item(const std::string& name, const std::string& samples) {
  // The "dataPoints" value 999 is a decoy: no test expects it, so a client that copied these
  // points instead of computing them from "metricPoints" would fail.
  return R"({"metricName":"cpu/usage_rate","metricPoints":)" + samples +
         R"(,"dataPoints":[{"x":1,"y":999}],"uids":[")" + name + R"("]})";
}
std::string Items(const std::vector<std::string>& items) {
  std::string out = R"({"items":[)";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]}";
}

// Needs a non-null pointer, so callers use it only where an error is expected.
std::string ErrorText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  }
}

// The metric of a filled promise (the client returns them filled).
Metric Take(const metric::MetricPromise& p) {
  // The outer optional tells whether the promise was filled, the inner one whether it holds a
  // metric.
  auto m = p.metric().TryReceive();
  EXPECT_TRUE(m.has_value() && m->has_value());
  // Success is sent too, as a null pointer on the error side; an unfilled error side counts as a
  // failure.
  auto e = p.error().TryReceive();
  EXPECT_TRUE(e.has_value() && *e == nullptr);
  // The EXPECT checks do not stop the test, so an empty Metric is returned rather than
  // dereferencing a missing one.
  return m && *m ? **m : Metric{};
}

// GoogleTest builds a new fixture for each test, so answers and recorded requests do not carry
// over.
class SidecarClientTest : public testing::Test {
 protected:
  // Must stay declared before client_, which is initialized from it.
  std::shared_ptr<FakeRESTClient> rest_ = std::make_shared<FakeRESTClient>();
  metric::sidecarClient client_{rest_};
  // Two deployments of namespace "shop" (web: w1, w2; api: a1) and a pod of another one.
  std::vector<kube::Pod> pods_ = {
      MakePod("shop", "w1", "u-w1", {{"app", "web"}}),
      MakePod("shop", "w2", "u-w2", {{"app", "web"}}),
      MakePod("shop", "a1", "u-a1", {{"app", "api"}}),
      MakePod("other", "o1", "u-o1", {{"app", "web"}}),
  };
};

TEST_F(SidecarClientTest, TwoDeploymentsOfOneNamespaceCostOnePodListRequest) {
  // w2 is wanted by both the web deployment and the pod selector but is named once in the path.
  // The answer gives w1, a1, w2, an order different from the request, to show that items are
  // matched by name.
  rest_->Answer(
      "/api/v1/quillmark/namespaces/shop/pod-list/w1,w2,a1/metrics/cpu/usage_rate",
      Items({Item("w1", SamplesJson({{60, 1}, {120, 2}})), Item("a1", SamplesJson({{60, 100}})),
             Item("w2", SamplesJson({{60, 10}, {120, 20}}))}));
  const std::vector<ResourceSelector> selectors = {
      {"shop", "deployment", "web", {{"app", "web"}}, "d-web"},
      {"shop", "deployment", "api", {{"app", "api"}}, "d-api"},
      {"shop", "pod", "w2", {}, "u-w2"},
  };
  MetricPromises got = client_.DownloadMetric(selectors, kCpu, CachedResources{pods_});
  // o1 also has the label app=web but lives in another namespace, so it must not show up in the
  // path.
  EXPECT_EQ(rest_->Requests(),
            std::vector<std::string>{
                "/api/v1/quillmark/namespaces/shop/pod-list/w1,w2,a1/metrics/cpu/usage_rate"});
  ASSERT_EQ(got.size(), 3u);
  Metric web = Take(got[0]), api = Take(got[1]), pod = Take(got[2]);
  // Points with the same timestamp are summed over the pods: 1 + 10 = 11 at 60 and 2 + 20 = 22 at
  // 120.
  EXPECT_EQ(web.data_points, (std::vector<DataPoint>{{60, 11}, {120, 22}}));
  // The label holds the uids of the pods behind the sum, not the deployment's own "d-web".
  EXPECT_EQ(web.label, (metric::Label{{"pod", {"u-w1", "u-w2"}}}));
  EXPECT_EQ(api.data_points, (std::vector<DataPoint>{{60, 100}}));
  // A pod's own metric: points recomputed from the samples, which are kept.
  EXPECT_EQ(pod.data_points, (std::vector<DataPoint>{{60, 10}, {120, 20}}));
  EXPECT_EQ(pod.metric_points, metric_testing::Samples({{60, 10}, {120, 20}}));
  EXPECT_EQ(pod.label, (metric::Label{{"pod", {"u-w2"}}}));
}

TEST_F(SidecarClientTest, NodesOneRequestEachAndANodeWithoutItemsHasNoPoints) {
  rest_->Answer("/api/v1/quillmark/nodes/n1/metrics/memory/usage",
                Items({Item("n1", SamplesJson({{60, 5}}))}));
  // An empty item list is a valid answer: the node gets a metric without points and no error.
  rest_->Answer("/api/v1/quillmark/nodes/n2/metrics/memory/usage", Items({}));
  // Nodes are asked for by their own name, so no cached pods are needed.
  MetricPromises got =
      client_.DownloadMetric({{"", "node", "n1", {}, "un1"}, {"", "node", "n2", {}, "un2"}},
                             "memory/usage", metric::NoResourceCache);
  std::vector<std::string> requests = rest_->Requests();
  // The order of the two node requests is not fixed, so they are sorted before the comparison.
  std::sort(requests.begin(), requests.end());
  EXPECT_EQ(requests,
            (std::vector<std::string>{"/api/v1/quillmark/nodes/n1/metrics/memory/usage",
                                      "/api/v1/quillmark/nodes/n2/metrics/memory/usage"}));
  Metric n1 = Take(got[0]);
  EXPECT_EQ(n1.data_points, (std::vector<DataPoint>{{60, 5}}));
  EXPECT_EQ(n1.label, (metric::Label{{"node", {"un1"}}}));
  EXPECT_TRUE(Take(got[1]).data_points.empty());
}

TEST_F(SidecarClientTest, PerNameOutcomesOfOnePodListRequest) {
  // Names and uids are parallel lists: the name at index i belongs to the uid at index i, which
  // the label check below relies on.
  const metric::sidecarSelector compressed{
      "pod", "namespaces/shop/pod-list/", {"w1", "w2"}, {{"pod", {"u-w1", "u-w2"}}}};
  const std::string path =
      "/api/v1/quillmark/namespaces/shop/pod-list/w1,w2/metrics/cpu/usage_rate";
  // Each case pairs one answer with the outcome for w1 and for w2. In the second case two items
  // arrive for two names, so the count agrees and nothing is logged, yet w1 is missing because its
  // item has no uid to be found by.
  struct Case {
    const char* what;
    std::string answer;                // "" = no answer: the request fails
    std::vector<std::string> outcome;  // per name: "points:N" or the error text
    std::string log;
  } cases[] = {
      {"one pod not reported",
       Items({Item("w1", SamplesJson({{60, 1}}))}),
       {"points:1", "can not get metrics for w2"},
       "received 1 resources from sidecar instead of 2"},
      {"items without uids are not indexed",
       Items({R"({"metricName":"x","metricPoints":[],"uids":[]})", Item("w2", SamplesJson({}))}),
       {"can not get metrics for w1", "points:0"},
       ""},
      {"request failed", "", {"no " + path, "no " + path}, ""},
      {"not the expected shape", R"({"items":{"w1":1}})", {"decode", "decode"}, ""},
  };
  for (const auto& c : cases) {
    // A new REST client per case keeps an answer of an earlier case from serving the one that must
    // fail.
    auto rest = std::make_shared<FakeRESTClient>();
    if (!c.answer.empty()) rest->Answer(path, c.answer);
    metric::sidecarClient client(rest);
    testing::internal::CaptureStderr();
    MetricPromises got;
    {
      // The group ends with this block, before the log capture is closed and the promises are
      // read.
      metric::TaskGroup tasks;
      got = client.downloadMetricForEachTargetResource(compressed, kCpu, tasks);
    }
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(got.size(), 2u) << c.what;
    for (size_t i = 0; i < 2; ++i) {
      // Dereferenced without a check: each promise must have been filled by now, whether with a
      // metric or an error.
      std::optional<Metric> m = *got[i].metric().TryReceive();
      std::exception_ptr e = *got[i].error().TryReceive();
      std::string outcome = e ? ErrorText(e) : "points:" + std::to_string(m->data_points.size());
      // "decode" is a marker, not a message: any error will do as long as no metric comes with it,
      // so the parser's wording is left open.
      if (c.outcome[i] == "decode") {
        EXPECT_TRUE(e && !m) << c.what << ": " << outcome;
      } else {
        EXPECT_EQ(outcome, c.outcome[i]) << c.what;
      }
      if (m) {
        // The shared label is narrowed to the single uid of this name, "u-w1" for index 0.
        EXPECT_EQ(m->label, (metric::Label{{"pod", {compressed.label.at("pod")[i]}}}));
      }
    }
    if (c.log.empty()) {
      // Looks for the word of the count message only, so other log output does not fail the case.
      EXPECT_EQ(log.find("received"), std::string::npos) << c.what << log;
    } else {
      EXPECT_NE(log.find(c.log), std::string::npos) << c.what << log;
    }
  }
}

TEST_F(SidecarClientTest, AFailedRequestLeavesTheObjectsWithoutPoints) {
  // No body is registered, so the request ends in a 404. For a deployment this gives a metric
  // without points and a null error, unlike the error per name in the test above.
  MetricPromises got = client_.DownloadMetric(
      {{"shop", "deployment", "web", {{"app", "web"}}, "d"}}, kCpu, CachedResources{pods_});
  EXPECT_EQ(rest_->Requests().size(), 1u);
  EXPECT_TRUE(Take(got[0]).data_points.empty());
  // A deployment with an empty selector has no pods: nothing is asked.
  got = client_.DownloadMetric({{"shop", "deployment", "none", {}, "d2"}}, kCpu,
                               CachedResources{pods_});
  // The fake keeps its earlier requests, so a count still at 1 means that the second call sent
  // none.
  EXPECT_EQ(rest_->Requests().size(), 1u);
  EXPECT_TRUE(Take(got[0]).data_points.empty());
}

TEST_F(SidecarClientTest, DownloadMetricsConcatenatesInNameOrder) {
  rest_->Answer("/api/v1/quillmark/nodes/n1/metrics/cpu/usage_rate",
                Items({Item("n1", SamplesJson({{60, 1}}))}));
  rest_->Answer("/api/v1/quillmark/nodes/n1/metrics/memory/usage",
                Items({Item("n1", SamplesJson({{60, 1}, {120, 2}}))}));
  // One selector and two metric names give two results, one per name; the differing sample counts,
  // 1 and 2, would expose a swap.
  MetricPromises got = client_.DownloadMetrics({{"", "node", "n1", {}, "u"}},
                                               {kCpu, "memory/usage"}, metric::NoResourceCache);
  ASSERT_EQ(got.size(), 2u);
  Metric cpu = Take(got[0]), mem = Take(got[1]);
  EXPECT_EQ(cpu.metric_name, kCpu);
  EXPECT_EQ(cpu.data_points.size(), 1u);
  EXPECT_EQ(mem.metric_name, "memory/usage");
  EXPECT_EQ(mem.data_points.size(), 2u);
}

TEST(SidecarClientHealthTest, WithoutRestAccessUnhealthyAndHealthy) {
  auto rest = std::make_shared<FakeRESTClient>();
  metric::sidecarClient none(nullptr), client(rest);
  EXPECT_EQ(none.ID(), "sidecar");
  EXPECT_EQ(ErrorText(none.HealthCheck()), "Sidecar not configured");
  // Null stands for healthy; what the REST client throws comes back as the returned exception.
  EXPECT_EQ(client.HealthCheck(), nullptr);
  rest->SetHealthy(false);
  EXPECT_EQ(ErrorText(client.HealthCheck()), "sidecar down");
  // Both entries come from the client with REST access; the one without it fails before any
  // request.
  EXPECT_EQ(rest->Requests(), (std::vector<std::string>{"/healthz", "/healthz"}));
}

TEST(CreateSidecarClientTest, TheFormFollowsTheAddressAndTheKubernetesClient) {
  kube::Config config;
  config.host = "https://127.0.0.1:1";
  auto k8s = std::make_shared<kube::Client>(config);
  // An address selects the remote form even when a Kubernetes client is given; without an address
  // that client is needed.
  struct Case {
    std::string host;
    std::shared_ptr<kube::Client> k8s;
    std::string log;  // "" = creation fails
  } cases[] = {
      {"", k8s, "Creating in-cluster Sidecar client\n"},
      {"http://127.0.0.1:1", k8s, "Creating remote Sidecar client for http://127.0.0.1:1\n"},
      {"http://127.0.0.1:1", nullptr, "Creating remote Sidecar client for http://127.0.0.1:1\n"},
      {"", nullptr, ""},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    metric::CreatedSidecarClient created = metric::CreateSidecarClient(c.host, c.k8s, "ns");
    std::string log = testing::internal::GetCapturedStderr();
    // A client object is returned even when creation fails, so callers can use it without a null
    // check; its health check then reports the missing setup.
    ASSERT_NE(created.client, nullptr);
    if (c.log.empty()) {
      EXPECT_NE(created.error, nullptr) << c.host;
      EXPECT_EQ(ErrorText(created.client->HealthCheck()), "Sidecar not configured");
    } else {
      // The log is compared by its tail, as long as the expected text. The size test in the next
      // check keeps the unsigned subtraction from wrapping when the log is shorter.
      EXPECT_EQ(created.error, nullptr) << c.host;
      // The plain log: a date and time, then the text.
      EXPECT_EQ(log.substr(log.size() < c.log.size() ? 0 : log.size() - c.log.size()), c.log);
    }
  }
}

}  // namespace

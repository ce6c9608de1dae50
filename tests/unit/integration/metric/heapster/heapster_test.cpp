/*
 * Drives the heapster metric client against a fake REST client. The download tests register JSON
 * bodies by path, ask for metrics and read the filled promises; the others look at the health
 * error, the creation result and the captured log. A registered path must match the request to the
 * letter, since the fake answers an unknown one with a 404. Pod samples go to their pods by
 * position in the answer, so the order of items in a body is part of each expectation.
 */
#include "integration/metric/heapster/heapster.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../fake_rest.h"
#include "../pods.h"
#include "kube/status_error.h"

namespace {

using metric::DataPoint;
using metric::Metric;
using metric::MetricPromises;
using metric_testing::FakeRESTClient;
using metric_testing::SamplesJson;

std::string Result(const std::string& samples) {
  // The samples are pasted in as JSON text, so they must already be a valid array, "[]" for none.
  return R"({"metrics":)" + samples + R"(,"latestTimestamp":"2025-03-01T10:00:00Z"})";
}

std::string ErrorText(const std::exception_ptr& e) {
  // Rethrowing is the way to reach the text behind an exception_ptr; the pointer must not be null.
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  }
}

TEST(HeapsterClientTest, PodListsMatchByPositionNodesAlwaysGiveAMetric) {
  auto rest = std::make_shared<FakeRESTClient>();
  // The items carry no pod name: the first belongs to w1 and the second to w2, as in the path.
  rest->Answer("/model/namespaces/shop/pod-list/w1,w2/metrics/cpu/usage_rate",
               R"({"items":[)" + Result(SamplesJson({{60, 1}})) + "," +
                   Result(SamplesJson({{60, 2}, {120, 3}})) + "]}");
  // A node's answer is one bare result, not an "items" list.
  rest->Answer("/model/nodes/n1/metrics/cpu/usage_rate", Result("[]"));
  metric::heapsterClient client(rest);
  EXPECT_EQ(client.ID(), "heapster");
  std::vector<kube::Pod> pods = {metric_testing::MakePod("shop", "w1", "u1", {{"app", "web"}}),
                                 metric_testing::MakePod("shop", "w2", "u2", {{"app", "web"}})};
  MetricPromises got = client.DownloadMetric(
      {{"shop", "deployment", "web", {{"app", "web"}}, "d"}, {"", "node", "n1", {}, "un1"}},
      "cpu/usage_rate", metric::CachedResources{pods});
  ASSERT_EQ(got.size(), 2u);
  Metric web = *got[0].GetMetric(), node = *got[1].GetMetric();
  // At 60 both pods have a sample, 1 + 2 = 3; at 120 only w2 has one, so its 3 stands alone.
  EXPECT_EQ(web.data_points, (std::vector<DataPoint>{{60, 3}, {120, 3}}));
  EXPECT_EQ(web.label, (metric::Label{{"pod", {"u1", "u2"}}}));
  EXPECT_TRUE(node.data_points.empty());
  // One request covers both pods and one the node.
  EXPECT_EQ(rest->Requests().size(), 2u);
}

TEST(HeapsterClientTest, AnItemCountThatDiffersFailsEveryName) {
  auto rest = std::make_shared<FakeRESTClient>();
  // One item for two names leaves no telling whose it is, so both names get the error.
  rest->Answer("/model/namespaces/shop/pod-list/w1,w2/metrics/cpu/usage_rate",
               R"({"items":[)" + Result("[]") + "]}");
  metric::heapsterClient client(rest);
  MetricPromises got;
  {
    // The block ends the task group before the promises are read, because the TryReceive results
    // are dereferenced without a check.
    metric::TaskGroup tasks;
    got = client.downloadMetricForEachTargetResource(
        {"pod", "namespaces/shop/pod-list/", {"w1", "w2"}, {{"pod", {"u1", "u2"}}}},
        "cpu/usage_rate", tasks);
  }
  for (const auto& p : got) {
    // The outer optional says that something was sent, the inner one that it holds no metric.
    EXPECT_EQ(*p.metric().TryReceive(), std::nullopt);
    EXPECT_EQ(ErrorText(*p.error().TryReceive()),
              "Received invalid number of resources from heapster. Expected 2 received 1");
  }
}

TEST(HeapsterClientTest, WithoutRestAccessTheHealthCheckIsAStatusError) {
  metric::heapsterClient client(nullptr);
  try {
    // HealthCheck returns its error instead of throwing it, so it is rethrown here to reach the
    // status fields.
    std::rethrow_exception(client.HealthCheck());
  } catch (const kube::StatusError& e) {
    EXPECT_EQ(e.status().status, "Failure");
    EXPECT_EQ(e.code(), 500);
    EXPECT_EQ(e.reason(), "Invalid");
    EXPECT_EQ(e.message(), "Heapster not configured");
  }
  testing::internal::CaptureStderr();
  // The returned selectors are dropped; the log line about the unsupported type is what counts.
  metric::ToProviderSelectors({{"a", "service", "s", {}, "u"}}, metric::NoResourceCache,
                              "heapster");
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Resource \"service\" is not a native heapster resource type or is not supported"),
            std::string::npos);
}

TEST(CreateHeapsterClientTest, LogsItsForm) {
  kube::Config config;
  config.host = "https://127.0.0.1:1";
  auto k8s = std::make_shared<kube::Client>(config);
  testing::internal::CaptureStderr();
  EXPECT_EQ(metric::CreateHeapsterClient("", k8s).error, nullptr);
  EXPECT_EQ(metric::CreateHeapsterClient("http://127.0.0.1:1", nullptr).error, nullptr);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Creating in-cluster Heapster client\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Creating remote Heapster client for http://127.0.0.1:1\n"), std::string::npos)
      << log;
  // With neither an address nor a Kubernetes client there is nothing to connect to, and creation
  // reports an error.
  EXPECT_NE(metric::CreateHeapsterClient("", nullptr).error, nullptr);
}

}  // namespace

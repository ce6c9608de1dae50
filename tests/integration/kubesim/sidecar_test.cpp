// The metrics sidecar behind kubesim's service proxy, read with the real kubectl: the
// answers' shape and series, what it counts, and how it goes down and up.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "json/value.h"
#include "kube/quantity.h"
#include "kube/time.h"
#include "support/kubesim_process.h"
#include "support/server_fixture.h"

namespace {

using testing_support::CommandResult;
using testing_support::KubesimOptions;
using testing_support::KubesimProcess;

// This second falls on a whole minute and is handed to the sidecar as its clock, so the test can
// work out every sample's timestamp instead of reading the wall clock.
constexpr int64_t kTimeBase = 1740823200;  // 2025-03-01T10:00:00Z
const std::string kProxy =
    "/api/v1/namespaces/kube-system/services/quillmark-metrics-scraper/proxy";

// Without exit_code a failing kubectl is itself a test failure. With it the caller judges the
// code, and nothing is reported here. Either way the result is stdout on success and stderr on
// failure, so refusals can be matched by their text.
std::string Raw(const KubesimProcess& sim, const std::string& path, int* exit_code = nullptr) {
  CommandResult r = sim.Kubectl({"get", "--raw", path});
  if (exit_code) {
    *exit_code = r.exit_code;
  } else {
    EXPECT_EQ(r.exit_code, 0) << path << "\n" << r.err;
  }
  return r.exit_code == 0 ? r.out : r.err;
}

// The pod's summed container requests as kubectl reports them.
int64_t Requested(const KubesimProcess& sim, const std::string& pod, const std::string& resource,
                  bool milli) {
  CommandResult r =
      sim.Kubectl({"get", "pod", "-n", "demo", pod, "-o",
                   "jsonpath={.spec.containers[*].resources.requests." + resource + "}"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The jsonpath prints the containers' values separated by spaces. For "100m 250m" with milli
  // set, the first pass reads [0,4) and adds 100, the second starts at 5, finds no further space
  // and adds 250, giving 350. Empty output leaves the sum at 0, which the caller has to rule out.
  int64_t sum = 0;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find(' ', start);
    if (end == std::string::npos) end = r.out.size();
    kube::Quantity q = kube::Quantity::Parse(r.out.substr(start, end - start));
    sum += milli ? q.MilliValue() : q.Value();
    // Steps over the space. After the last value this lands one past the end of the text, which
    // ends the loop.
    start = end + 1;
  }
  return sum;
}

TEST(SidecarTest, PodListAnswersRunningPodsWithSeriesFromTheirRequests) {
  KubesimProcess sim(KubesimOptions{.args = {"--sidecar-time", std::to_string(kTimeBase)}});
  // Two running pods, a pending one and a name the cluster does not hold.
  const std::string path = kProxy +
                           "/api/v1/quillmark/namespaces/demo/pod-list/"
                           "web-7d4b9c8f6d-x2k8p,api-5f6c8d7b9a-q8d4s,nope,api-5f6c8d7b9a-h7v2n/"
                           "metrics/";
  // low_pct and high_pct bound each sample as a share of the pod's request. milli picks the unit
  // in which request and sample are compared: thousandths of a core for cpu, whole bytes for
  // memory.
  struct Case {
    std::string metric, resource;
    bool milli;
    int low_pct, high_pct;
  } cases[] = {
      {"cpu/usage_rate", "cpu", true, 60, 100},
      {"memory/usage", "memory", false, 70, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metric);
    std::string body = Raw(sim, path + c.metric);
    EXPECT_EQ(Raw(sim, path + c.metric), body) << "the same question, the same answer";
    // The parsed document is a temporary that dies at the end of this statement, so the items are
    // copied out. A reference would dangle.
    json::Value items = *json::Parse(body).Find("items");
    ASSERT_EQ(items.as_array().size(), 2u) << body;
    // The answer keeps the order of the names in the path. The pending pod and the unknown name
    // leave no empty item behind, so the second item belongs to the fourth name asked for.
    const std::vector<std::string> names = {"web-7d4b9c8f6d-x2k8p", "api-5f6c8d7b9a-h7v2n"};
    for (size_t i = 0; i < names.size(); ++i) {
      const json::Value& item = items.as_array()[i];
      EXPECT_EQ(item.GetString("metricName"), c.metric);
      EXPECT_EQ(item.Find("uids")->as_array().at(0).as_string(), names[i]);
      // Each item carries the same series twice: metricPoints with a textual timestamp and a
      // value, dataPoints with Unix seconds as x and the value as y. The loop below holds the two
      // against each other.
      const auto& samples = item.Find("metricPoints")->as_array();
      const auto& points = item.Find("dataPoints")->as_array();
      // Both sizes are asserted, not just expected, because the loop runs over samples and indexes
      // points with the same k.
      ASSERT_EQ(samples.size(), 15u);
      ASSERT_EQ(points.size(), 15u);
      const int64_t requested = Requested(sim, names[i], c.resource, c.milli);
      // With a request of 0 the band below would shrink to about zero and say nothing about usage.
      ASSERT_GT(requested, 0);
      for (size_t k = 0; k < samples.size(); ++k) {
        // One sample a minute, oldest first, ending at the base time: k = 0 is 14 minutes earlier,
        // 09:46:00Z, and k = 14 is 10:00:00Z itself. The size check above keeps 14 - k from
        // wrapping below zero.
        const int64_t ts = kTimeBase - static_cast<int64_t>(14 - k) * 60;
        EXPECT_EQ(samples[k].GetString("timestamp"), kube::Time::FromUnix(ts).Rfc3339());
        const int64_t v = samples[k].Find("value")->as_int();
        EXPECT_EQ(points[k].Find("x")->as_int(), ts);
        EXPECT_EQ(points[k].Find("y")->as_int(), v);
        // Both sides are scaled by 100 to stay in integers, and the extra 100 allows one unit of
        // rounding. A cpu request of 250m at 60 to 100 percent accepts values from 149 to 251.
        EXPECT_GE(v * 100, requested * c.low_pct - 100) << k;
        EXPECT_LE(v * 100, requested * c.high_pct + 100) << k;
      }
    }
  }
}

TEST(SidecarTest, NodesAnswerOneItemOrNone) {
  KubesimProcess sim;
  json::Value known =
      json::Parse(Raw(sim, kProxy + "/api/v1/quillmark/nodes/worker-1/metrics/cpu/usage_rate"));
  ASSERT_EQ(known.Find("items")->as_array().size(), 1u);
  EXPECT_EQ(known.Find("items")->as_array()[0].Find("uids")->as_array()[0].as_string(), "worker-1");
  // An unknown node is an empty list, not an error: Raw gets no exit_code here, so a failing
  // kubectl would fail the test too.
  EXPECT_EQ(Raw(sim, kProxy + "/api/v1/quillmark/nodes/nope/metrics/cpu/usage_rate"),
            R"({"items":[]})");
  EXPECT_EQ(Raw(sim, kProxy + "/healthz"), "ok");
}

TEST(SidecarTest, CountsWhatReachesItAndGoesDownAndUpWithAFaultRule) {
  const std::string faults = testing_support::MakeTempDir("sidecar-faults") + "/faults";
  // The file is there, without rules, before the simulator starts. Each of these streams is a
  // temporary that closes at the end of its statement, so the text is on disk before the next
  // request.
  std::ofstream(faults) << "";
  KubesimProcess sim(KubesimOptions{.args = {"--faults", faults}});
  Raw(sim, kProxy + "/healthz");
  Raw(sim, kProxy + "/api/v1/quillmark/namespaces/demo/pod-list/a,b/metrics/cpu/usage_rate");
  Raw(sim, kProxy + "/api/v1/quillmark/nodes/worker-1/metrics/cpu/usage_rate");

  // Opening the file replaces its content while the simulator runs, so the test relies on the
  // rules being read again without a restart. The pattern covers only paths below the proxy, which
  // leaves /debug/sidecar reachable.
  std::ofstream(faults) << "GET " << kProxy
                        << "/** 503 ServiceUnavailable no endpoints available for service "
                           "\"quillmark-metrics-scraper\"\n";
  // Passing a code tells Raw that this request may fail.
  int code = 0;
  EXPECT_NE(Raw(sim, kProxy + "/healthz", &code).find("no endpoints available"), std::string::npos);
  EXPECT_NE(code, 0);
  std::ofstream(faults, std::ios::trunc) << "# up again\n";
  EXPECT_EQ(Raw(sim, kProxy + "/healthz"), "ok");

  json::Value counts = json::Parse(Raw(sim, "/debug/sidecar"));
  EXPECT_EQ(counts.Find("healthz")->as_int(), 2);  // the refused one never reached it
  EXPECT_EQ(counts.Find("podList")->as_int(), 1);
  EXPECT_EQ(counts.Find("node")->as_int(), 1);
  // Requests are listed in order of arrival, so index 1 is the pod list sent after the first
  // healthz. The path is recorded as the sidecar sees it, without the proxy prefix.
  EXPECT_EQ(counts.Find("requests")->as_array()[1].as_string(),
            "/api/v1/quillmark/namespaces/demo/pod-list/a,b/metrics/cpu/usage_rate");
  // A DELETE on the same path clears the counters and the list of requests.
  CommandResult reset = sim.Kubectl({"delete", "--raw", "/debug/sidecar"});
  EXPECT_EQ(reset.exit_code, 0) << reset.err;
  EXPECT_EQ(Raw(sim, "/debug/sidecar"), R"({"healthz":0,"podList":0,"node":0,"requests":[]})");
}

// Three refusals are told apart: a service that exists but has nothing behind it, the sidecar's
// name in a namespace that lacks it, and a path the sidecar itself does not know.
TEST(SidecarTest, OtherServicesHaveNoEndpointsAndMissingOnesAreNotFound) {
  KubesimProcess sim;
  struct Case {
    std::string path, error;
  } cases[] = {
      {"/api/v1/namespaces/demo/services/web/proxy/x",
       "Error from server (ServiceUnavailable): no endpoints available for service \"web\""},
      {"/api/v1/namespaces/demo/services/quillmark-metrics-scraper/proxy/healthz",
       "Error from server (NotFound): services \"quillmark-metrics-scraper\" not found"},
      {kProxy + "/api/v1/other", "Error from server (NotFound)"},
  };
  for (const auto& c : cases) {
    int code = 0;
    std::string err = Raw(sim, c.path, &code);
    EXPECT_NE(code, 0) << c.path;
    // rfind with position 0 tests for a prefix, which leaves the rest of the message open. The
    // last case needs that, since it names only the kind of error.
    EXPECT_EQ(err.rfind(c.error, 0), 0u) << c.path << ": " << err;
  }
}

}  // namespace

#include "integration/metric/common/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../fake_rest.h"

namespace {

using metric::DataPoint;
using metric::Label;
using metric::Metric;
using metric::MetricPromises;
using metric::ProviderSelector;
using metric_testing::Samples;

TEST(DataPointsFromMetricJSONFormatTest, WholeSecondsAndValuesThatFitASignedInteger) {
  std::vector<metric::MetricPoint> points = Samples({
      {100, 7},
      {160, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())},
      {220, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1},
      {280, std::numeric_limits<uint64_t>::max()},
  });
  points[0].timestamp = kube::Time::FromUnix(100, 999999);  // the fraction is dropped
  EXPECT_EQ(metric::DataPointsFromMetricJSONFormat(points),
            (std::vector<DataPoint>{
                {100, 7}, {160, std::numeric_limits<int64_t>::max()}, {220, 0}, {280, 0}}));
}

// A provider that knows the points of some UIDs; it reports what it is asked in the
// answer form the clients build (one metric per name, labelled with that name's UID).
struct TableDownload {
  std::map<std::string, std::vector<std::pair<int64_t, uint64_t>>> by_uid;
  std::vector<ProviderSelector> asked;

  MetricPromises operator()(const ProviderSelector& c, const std::string& name,
                            metric::TaskGroup& tasks) {
    asked.push_back(c);
    MetricPromises out = metric::NewMetricPromises(c.Resources.size());
    for (size_t i = 0; i < c.Resources.size(); ++i) {
      std::string uid = metric::UidAt(c, i);
      auto found = by_uid.find(uid);
      tasks.Run([out, i, c, uid, name, found, this] {
        if (found == by_uid.end()) {
          out[i].Put(std::nullopt, std::make_exception_ptr(std::runtime_error("none")));
        } else {
          out[i].Put(metric::ReportedMetric(c.TargetResourceType, uid,
                                            metric_testing::Samples(found->second), name),
                     nullptr);
        }
      });
    }
    return out;
  }
};

TEST(DownloadAndMapBackTest, EachSelectorGetsTheSumOfItsUidsKnownToTheProvider) {
  TableDownload provider;
  provider.by_uid = {
      {"u1", {{60, 1}, {120, 2}}},
      {"u2", {{60, 10}, {180, 20}}},
      {"n1", {{60, 5}}},
  };
  const std::vector<ProviderSelector> selectors = {
      {"pod", "namespaces/a/pod-list/", {"p1", "p2"}, {{"pod", {"u1", "u2"}}}},  // a deployment
      {"pod", "namespaces/a/pod-list/", {"p2"}, {{"pod", {"u2"}}}},              // a pod
      {"pod", "namespaces/a/pod-list/", {"p3"}, {{"pod", {"u3"}}}},  // unknown to the provider
      {"node", "nodes/", {"n1"}, {{"node", {"n1"}}}},
      {},  // a selector that could not be translated
  };
  MetricPromises got = metric::DownloadAndMapBack(
      selectors, "cpu/usage_rate",
      [&](const ProviderSelector& c, const std::string& name, metric::TaskGroup& tasks) {
        return provider(c, name, tasks);
      });
  ASSERT_EQ(got.size(), selectors.size());
  // Compression: one download per path.
  ASSERT_EQ(provider.asked.size(), 3u);
  EXPECT_EQ(provider.asked[0].Resources, (std::vector<std::string>{"p1", "p2", "p3"}));

  struct Want {
    std::vector<DataPoint> points;
    Label label;
    size_t raw_samples;
  } want[] = {
      {{{60, 11}, {120, 2}, {180, 20}}, {{"pod", {"u1", "u2"}}}, 0},
      {{{60, 10}, {180, 20}}, {{"pod", {"u2"}}}, 2},  // alone: its raw samples are kept
      {{}, {}, 0},
      {{{60, 5}}, {{"node", {"n1"}}}, 1},
      {{}, {}, 0},
  };
  for (size_t i = 0; i < got.size(); ++i) {
    // Every promise is filled when the call returns: TryReceive needs no wait.
    std::optional<std::optional<Metric>> m = got[i].metric().TryReceive();
    ASSERT_TRUE(m.has_value()) << i;
    ASSERT_TRUE(m->has_value()) << i;
    EXPECT_EQ(got[i].error().TryReceive(), std::optional<std::exception_ptr>(nullptr)) << i;
    EXPECT_EQ((*m)->data_points, want[i].points) << i;
    EXPECT_EQ((*m)->label, want[i].label) << i;
    EXPECT_EQ((*m)->metric_points.size(), want[i].raw_samples) << i;
    EXPECT_EQ((*m)->metric_name, "cpu/usage_rate") << i;
    EXPECT_EQ((*m)->aggregate, "sum") << i;
  }
}

// The tasks of a call used to run on a thread each, all at once. Each task here stays a
// moment, so that unbounded tasks would overlap far beyond the bound.
TEST(TaskGroupTest, RunsEveryTaskWithAtMostTheBoundAtOnce) {
  struct Case {
    size_t bound;
    int tasks;
  } cases[] = {{metric::TaskGroup::kMaxParallel, 200}, {1, 10}, {4, 3}};
  for (const auto& c : cases) {
    std::mutex mu;
    size_t running = 0, most = 0;
    std::atomic<int> done{0};
    {
      metric::TaskGroup tasks(c.bound);
      for (int i = 0; i < c.tasks; ++i) {
        tasks.Run([&] {
          {
            std::lock_guard lock(mu);
            most = std::max(most, ++running);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          std::lock_guard lock(mu);
          --running;
          ++done;
        });
      }
    }  // joined here
    EXPECT_EQ(done.load(), c.tasks) << c.bound;
    EXPECT_LE(most, c.bound) << c.bound;
    EXPECT_GE(most, 1u);
  }
}

}  // namespace

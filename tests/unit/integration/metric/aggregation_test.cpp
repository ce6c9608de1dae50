/*
 * Checks how several metrics are combined into one, first directly and then through promises.
 * AggregateData picks the metrics of one name, combines values that share an x, and merges the
 * labels. AggregateMetricPromises does the same for each requested mode once its inputs are
 * filled, and gives one output promise per mode. It returns before the inputs are ready, so a
 * caller can set up the aggregation first and supply the data later.
 */
#include "integration/metric/aggregation.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using metric::DataPoint;
using metric::Label;
using metric::Metric;

Metric M(std::string name, std::vector<DataPoint> points, Label label = {}) {
  Metric m;
  m.metric_name = std::move(name);
  m.data_points = std::move(points);
  m.label = std::move(label);
  return m;
}

TEST(AggregateDataTest, CombinesValuesThatShareAnX) {
  // Both metrics have a point at x = 100, with 3 and 4, giving 7, 4 or 3 by mode. The points at
  // 200 and 300 occur once and so pass through unchanged in every mode.
  const std::vector<Metric> metrics = {M("cpu/usage_rate", {{100, 3}, {200, 5}}),
                                       M("cpu/usage_rate", {{100, 4}, {300, 1}})};
  struct Case {
    std::string mode;
    std::vector<DataPoint> points;
    std::string used;
  } cases[] = {
      {"sum", {{100, 7}, {200, 5}, {300, 1}}, "sum"},
      {"max", {{100, 4}, {200, 5}, {300, 1}}, "max"},
      {"min", {{100, 3}, {200, 5}, {300, 1}}, "min"},
      {"avg", {{100, 7}, {200, 5}, {300, 1}}, "sum"},  // unknown modes are sums
      {"", {{100, 7}, {200, 5}, {300, 1}}, "sum"},
      {"SUM", {{100, 7}, {200, 5}, {300, 1}}, "sum"},
  };
  for (const auto& c : cases) {
    Metric got = metric::AggregateData(metrics, "cpu/usage_rate", c.mode);
    EXPECT_EQ(got.data_points, c.points) << c.mode;
    // The result names the function that was really used, not the one asked for: "avg" comes back
    // as "sum".
    EXPECT_EQ(got.aggregate, c.used) << c.mode;
    EXPECT_EQ(got.metric_name, "cpu/usage_rate");
  }
}

TEST(AggregateDataTest, PointsComeOutByAscendingX) {
  // Neither input is sorted, and one x is negative, so the order cannot come from the input or
  // from an unsigned comparison.
  Metric got = metric::AggregateData({M("m", {{300, 1}, {100, 2}}), M("m", {{200, 4}, {-5, 8}})},
                                     "m", "sum");
  EXPECT_EQ(got.data_points, (std::vector<DataPoint>{{-5, 8}, {100, 2}, {200, 4}, {300, 1}}));
}

TEST(AggregateDataTest, OnlyMetricsOfTheAskedNameCountAndTheirLabelsMerge) {
  std::vector<Metric> metrics = {
      M("memory/usage", {{100, 10}}, {{"pod", {"u1"}}}),
      M("cpu/usage_rate", {{100, 99}}, {{"pod", {"u9"}}}),
      M("memory/usage", {{100, 20}}, {{"pod", {"u2", "u1"}}, {"node", {"n1"}}}),
  };
  // The cpu metric adds neither its 99 nor its "u9". The memory values give 10 + 20 = 30, and "u1"
  // in the second label is already held, so just "u2" and the node are added.
  Metric got = metric::AggregateData(metrics, "memory/usage", "sum");
  EXPECT_EQ(got.data_points, (std::vector<DataPoint>{{100, 30}}));
  EXPECT_EQ(got.label, (Label{{"pod", {"u1", "u2"}}, {"node", {"n1"}}}));
}

TEST(AggregateDataTest, NoMetricOfTheNameGivesAnEmptyMetricNamedAsAsked) {
  // An empty input and one holding another name must behave alike: no points or labels, but the
  // asked name and mode are still filled in.
  for (const auto& input : {std::vector<Metric>{}, std::vector<Metric>{M("cpu", {{1, 1}})}}) {
    Metric got = metric::AggregateData(input, "memory/usage", "max");
    EXPECT_TRUE(got.data_points.empty());
    EXPECT_TRUE(got.label.empty());
    EXPECT_EQ(got.metric_name, "memory/usage");
    EXPECT_EQ(got.aggregate, "max");
  }
}

TEST(AggregateDataTest, RawSamplesSurviveOnlyForASingleMetric) {
  Metric one = M("m", {{100, 5}});
  // One metric keeps its raw samples. Passing the same metric twice drops them, since the combined
  // points no longer match one series of samples.
  one.metric_points = {{kube::Time::FromUnix(100), 5}};
  EXPECT_EQ(metric::AggregateData({one}, "m", "sum").metric_points, one.metric_points);
  EXPECT_TRUE(metric::AggregateData({one, one}, "m", "sum").metric_points.empty());
}

// Promises that are filled only after AggregateMetricPromises has returned: it must not
// wait for its inputs.
TEST(AggregateMetricPromisesTest, ReturnsAtOnceAndResolvesLater) {
  metric::MetricPromises inputs = metric::NewMetricPromises(3);
  // The inputs are still empty here and this same thread fills them below, so a call that waited
  // for them would hang the test.
  metric::MetricPromises out = metric::AggregateMetricPromises(inputs, "m", {"max", "min"}, {});
  ASSERT_EQ(out.size(), 2u);
  inputs[0].Put(M("m", {{100, 3}}), nullptr);
  // A failed input is left out instead of failing the results: the maximum and minimum are taken
  // over the 3 and 4 of the other two.
  inputs[1].Put(std::nullopt, std::make_exception_ptr(std::runtime_error("download failed")));
  inputs[2].Put(M("m", {{100, 4}}, {{"pod", {"u"}}}), nullptr);

  // Blocks until the aggregation has filled the promise, so no other synchronisation is needed.
  std::optional<Metric> max = out[0].GetMetric();
  std::optional<Metric> min = out[1].GetMetric();
  ASSERT_TRUE(max && min);
  EXPECT_EQ(max->data_points, (std::vector<DataPoint>{{100, 4}}));
  EXPECT_EQ(max->aggregate, "max");
  EXPECT_EQ(max->label, (Label{{"pod", {"u"}}}));
  EXPECT_EQ(min->data_points, (std::vector<DataPoint>{{100, 3}}));
  EXPECT_EQ(min->aggregate, "min");
}

TEST(AggregateMetricPromisesTest, NoModesMeansSumAndAForcedLabelReplacesTheMerged) {
  metric::MetricPromises inputs = metric::NewMetricPromises(2);
  metric::PutMetrics(inputs, {M("m", {{1, 1}}, {{"pod", {"a"}}}), M("m", {{1, 2}})}, nullptr);
  // Merging would give {"pod": ["a"]}. The forced label replaces it entirely, while the points are
  // still summed: 1 + 2 = 3 at x = 1.
  const Label forced = {{"deployment", {"d1"}}};
  metric::MetricPromises out = metric::AggregateMetricPromises(inputs, "m", {}, forced);
  ASSERT_EQ(out.size(), 1u);
  std::optional<Metric> got = out[0].GetMetric();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->aggregate, "sum");
  EXPECT_EQ(got->data_points, (std::vector<DataPoint>{{1, 3}}));
  EXPECT_EQ(got->label, forced);
}

TEST(AggregateMetricPromisesTest, CallerMayDropTheResultsUnread) {
  metric::MetricPromises inputs = metric::NewMetricPromises(1);
  { metric::AggregateMetricPromises(inputs, "m", {"sum"}, {}); }
  // The task still owns the inputs and its results; filling the input lets it finish
  // (a leak or use-after-free would show under the sanitizers).
  inputs[0].Put(M("m", {{1, 1}}), nullptr);
}

}  // namespace

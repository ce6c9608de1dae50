/*
 * Checks the basic pieces of the metric interface: label merging, promises, the log text and the
 * aggregating functions. A promise carries a metric, nothing, or an error, and a producer fills it
 * with Put or PutMetrics. GetMetric reads one and throws its error, whereas GetMetrics reads a
 * list and skips failed and empty entries. Readers wait for the producer, which may run on another
 * thread.
 */
#include "integration/metric/api.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using metric::Label;
using metric::Metric;

// Metrics that differ by name alone are enough to see which ones come through and in what order.
Metric Named(std::string name) {
  Metric m;
  m.metric_name = std::move(name);
  return m;
}

TEST(LabelTest, MergeAddsOnlyUidsNotHeldUnderAnyKind) {
  // A UID counts as held under whatever kind it has: "a" under pod keeps "a" from being added
  // under node, while "n" is new and goes in.
  struct Case {
    const char* what;
    Label self, other, want;
  } cases[] = {
      {"empty other", {{"pod", {"a"}}}, {}, {{"pod", {"a"}}}},
      {"into empty", {}, {{"pod", {"a", "b"}}}, {{"pod", {"a", "b"}}}},
      {"appends new uids", {{"pod", {"a"}}}, {{"pod", {"b", "a"}}}, {{"pod", {"a", "b"}}}},
      {"uid held under another kind",
       {{"pod", {"a"}}},
       {{"node", {"a", "n"}}},
       {{"pod", {"a"}}, {"node", {"n"}}}},
      // Lookups are among the UIDs held before the merge only.
      {"repeats within other", {}, {{"pod", {"x", "x"}}}, {{"pod", {"x", "x"}}}},
  };
  for (auto& c : cases) {
    Label self = c.self;
    EXPECT_EQ(metric::AddMetricLabel(self, c.other), c.want) << c.what;
  }
  Label self = {{"pod", {"a", "b"}}};
  // Both arguments are the same object, so the merge must cope with reading the label it may be
  // changing. Its UIDs are all held already, so nothing is added.
  EXPECT_EQ(metric::AddMetricLabel(self, self), (Label{{"pod", {"a", "b"}}}));
}

TEST(MetricPromiseTest, GetMetricRethrowsTheErrorElseGivesTheMetric) {
  metric::MetricPromise ok, nothing, failed;
  ok.Put(Named("m"), nullptr);
  nothing.Put(std::nullopt, nullptr);
  // Both a metric and an error are put. The error wins: the metric "ignored" is never handed out.
  failed.Put(Named("ignored"), std::make_exception_ptr(std::runtime_error("boom")));
  EXPECT_EQ(ok.GetMetric(), Named("m"));
  EXPECT_EQ(nothing.GetMetric(), std::nullopt);
  EXPECT_THROW(
      {
        try {
          failed.GetMetric();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "boom");
          // Rethrown so that the surrounding EXPECT_THROW still sees the exception after its text
          // has been checked.
          throw;
        }
      },
      std::runtime_error);
}

TEST(MetricPromiseTest, GetMetricsKeepsSuccessfulNonEmptyMetricsInOrder) {
  metric::MetricPromises p = metric::NewMetricPromises(4);
  p[0].Put(Named("a"), nullptr);
  // Dropped from the list despite carrying a metric, because it also has an error.
  p[1].Put(Named("b"), std::make_exception_ptr(std::runtime_error("download failed")));
  p[2].Put(std::nullopt, nullptr);
  p[3].Put(Named("d"), nullptr);
  EXPECT_EQ(metric::GetMetrics(p), (std::vector<Metric>{Named("a"), Named("d")}));
}

TEST(MetricPromiseTest, PutMetricsFillsEachPromise) {
  metric::MetricPromises p = metric::NewMetricPromises(3);
  metric::PutMetrics(p, {Named("a"), Named("b")}, nullptr);  // one short: the last is empty
  EXPECT_EQ(metric::GetMetrics(p), (std::vector<Metric>{Named("a"), Named("b")}));

  metric::MetricPromises failed = metric::NewMetricPromises(2);
  // The error goes to both promises even though metrics were passed along with it.
  metric::PutMetrics(failed, {Named("a"), Named("b")},
                     std::make_exception_ptr(std::runtime_error("x")));
  for (const auto& promise : failed) EXPECT_THROW(promise.GetMetric(), std::runtime_error);
}

TEST(MetricPromiseTest, ConsumerOnAnotherThreadWaitsForTheProducer) {
  metric::MetricPromises p = metric::NewMetricPromises(2);
  std::vector<Metric> got;
  std::thread reader([&] { got = metric::GetMetrics(p); });
  metric::PutMetrics(p, {Named("a"), Named("b")}, nullptr);
  // The join must come before got is read, as the reader thread writes it. The test holds
  // whichever thread gets going first.
  reader.join();
  EXPECT_EQ(got, (std::vector<Metric>{Named("a"), Named("b")}));
}

TEST(MetricTest, StringIsTheLogForm) {
  Metric m;
  m.data_points = {{100, 7}, {160, 9}};
  // 1709287200 is 10:00:00 UTC on 1 March 2024. The second argument is in microseconds: 500000
  // prints as ".5", and a zero fraction prints nothing.
  m.metric_points = {{kube::Time::FromUnix(1709287200), 7},
                     {kube::Time::FromUnix(1709287260, 500000), 9}};
  m.metric_name = "cpu/usage_rate";
  // Given with pod first, but printed with node first, so the log text does not depend on the
  // order of insertion.
  m.label = {{"pod", {"u1", "u2"}}, {"node", {"n"}}};
  m.aggregate = "sum";
  EXPECT_EQ(m.String(),
            "{\nDataPoints: [{100 7} {160 9}]"
            "\nMetricPoints: [{2024-03-01 10:00:00 +0000 UTC 7} "
            "{2024-03-01 10:01:00.5 +0000 UTC 9}]"
            "\nMetricName: cpu/usage_rate"
            "\nLabel: map[node:[n] pod:[u1 u2]]"
            "\nAggregate: sum");
  EXPECT_EQ(Metric{}.String(),
            "{\nDataPoints: []\nMetricPoints: []\nMetricName: \nLabel: map[]\nAggregate: ");
}

TEST(AggregatingFunctionsTest, SumMaxMinOverValues) {
  const auto& f = metric::AggregatingFunctions();
  // An assertion rather than an expectation, as the at() calls below would throw for a missing
  // function.
  ASSERT_EQ(f.size(), 3u);
  const std::vector<int64_t> v = {4, -2, 9};
  EXPECT_EQ(f.at("sum")(v), 11);
  EXPECT_EQ(f.at("max")(v), 9);
  EXPECT_EQ(f.at("min")(v), -2);
  EXPECT_EQ(metric::OnlySumAggregation(), metric::AggregationModes{"sum"});
  EXPECT_EQ(metric::OnlyDefaultAggregation(), metric::AggregationModes{"sum"});
}

}  // namespace

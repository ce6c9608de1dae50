// JSON tables (json/record.h) of the metric records the views answer: a list's
// "cumulativeMetrics" and a pod's usage history. A metric's label is never written.
#pragma once

#include "integration/metric/api.h"
#include "json/record.h"
#include "kube/types/codec.h"

namespace metric {

constexpr auto JsonFields(json::Tag<DataPoint>) {
  using T = DataPoint;
  return json::Fields{
      json::Field("x", &T::x),
      json::Field("y", &T::y),
  };
}

constexpr auto JsonFields(json::Tag<MetricPoint>) {
  using T = MetricPoint;
  return json::Fields{
      json::Field("timestamp", &T::timestamp),
      json::Field("value", &T::value),
  };
}

constexpr auto JsonFields(json::Tag<Metric>) {
  using T = Metric;
  return json::Fields{
      json::Field("dataPoints", &T::data_points),
      json::Field("metricPoints", &T::metric_points),
      json::Field("metricName", &T::metric_name),
      json::Field("aggregation", &T::aggregate, json::kOmitEmpty),
  };
}

}  // namespace metric

/*
 * Checks that the integration manager lists its metric client and finds it by id, and that asking
 * for its state runs a fresh health check. A failed check is returned in the state, while an
 * unknown id throws.
 */
#include "integration/manager.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "metric/scripted_client.h"

namespace {

using metric_testing::ScriptedClient;

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(IntegrationManagerTest, GetStateRunsTheCheckOfAConfiguredIntegration) {
  auto metrics = std::make_shared<integration::metricManager>(nullptr, "kube-system");
  // The scripted answers are used in order: the first GetState sees a failure, the second a
  // success.
  metrics->AddClient(std::make_shared<ScriptedClient>("sidecar", std::deque<bool>{false, true}));
  integration::integrationManager im(metrics);
  EXPECT_EQ(&im.Metric(), metrics.get());
  EXPECT_EQ(im.List().size(), 1u);
  EXPECT_EQ(ErrorOf([&] { im.GetState("heapster"); }),
            "Integration with given id heapster does not exist");
  // Truncated so that a lastChecked kept at the coarser precision does not compare as earlier.
  kube::Time before = kube::Time::Now().Truncated();
  integration::IntegrationState down = im.GetState("sidecar");
  EXPECT_FALSE(down.connected);
  EXPECT_EQ(down.error, "connection refused");
  EXPECT_GE(down.lastChecked, before);
  integration::IntegrationState up = im.GetState("sidecar");
  EXPECT_TRUE(up.connected);
  EXPECT_EQ(up.error, "");
}

}  // namespace

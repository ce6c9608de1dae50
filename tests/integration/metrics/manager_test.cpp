// The metric and integration managers over a cluster access manager for kubesim: the
// active client follows the sidecar, and is cleared when a check fails.
#include "integration/metric/manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/manager.h"
#include "integration/manager.h"
#include "sidecar_sim.h"

namespace {

using metrics_testing::SidecarSim;
using metrics_testing::WaitFor;

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(MetricManagerTest, TheActiveClientFollowsTheSidecar) {
  SidecarSim sidecar(/*down_at_start=*/true);
  auto access = std::make_shared<client::clientManager>(sidecar.sim().kubeconfig(), "");
  auto metrics = std::make_shared<integration::metricManager>(access, "kube-system");
  metrics->ConfigureSidecar("");
  integration::integrationManager im(metrics);

  integration::IntegrationState state = im.GetState("sidecar");
  EXPECT_FALSE(state.connected);
  EXPECT_EQ(state.error, metrics_testing::kDownMessage);
  EXPECT_EQ(ErrorOf([&] { im.GetState("heapster"); }),
            "Integration with given id heapster does not exist");
  EXPECT_EQ(ErrorOf([&] { metrics->Enable("sidecar"); }),
            std::string("Health check failed: ") + metrics_testing::kDownMessage);

  metrics->EnableWithRetry("sidecar", std::chrono::seconds(1));
  EXPECT_EQ(metrics->Client(), nullptr);
  sidecar.Up();
  ASSERT_TRUE(WaitFor([&] { return metrics->Client() != nullptr; }));
  EXPECT_EQ(metrics->Client()->ID(), "sidecar");
  EXPECT_TRUE(im.GetState("sidecar").connected);
  // The active client is the configured one and serves downloads.
  metric::MetricPromises got = metrics->Client()->DownloadMetric(
      {{"", "node", "worker-1", {}, "u"}}, "cpu/usage_rate", metric::NoResourceCache);
  EXPECT_FALSE(got.at(0).GetMetric()->data_points.empty());

  sidecar.Down();
  ASSERT_TRUE(WaitFor([&] { return metrics->Client() == nullptr; }));
  metrics->Stop();
}

}  // namespace

/*
 * Runs metricManager with clients whose health answers are scripted, to show when a client becomes
 * the active one and when it is dropped. A client has to be added before it can be enabled: Enable
 * checks it once and throws on failure, while EnableWithRetry goes on checking until Stop. The
 * retry tests wait for a number of checks and stop the manager before they look at the active
 * client, so the result does not hang on timing.
 */
#include "integration/metric/manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "scripted_client.h"

namespace {

using integration::metricManager;
using metric_testing::ScriptedClient;

// Gives the exception's text, or "" when f returns normally.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(MetricManagerTest, EnableNeedsAConfiguredAndHealthyClient) {
  metricManager m(nullptr, "kube-system");
  // The first check fails and the later ones succeed, so the same Enable call can be seen both
  // ways.
  auto sick = std::make_shared<ScriptedClient>("sidecar", std::deque<bool>{false, true});
  // The null client is skipped, which is why the list below has one entry.
  m.AddClient(sick).AddClient(nullptr);
  EXPECT_EQ(ErrorOf([&] { m.Enable("heapster"); }),
            "No metric client found for integration id: heapster");
  EXPECT_EQ(ErrorOf([&] { m.Enable("sidecar"); }), "Health check failed: connection refused");
  EXPECT_EQ(m.Client(), nullptr);
  EXPECT_EQ(ErrorOf([&] { m.Enable("sidecar"); }), "");
  EXPECT_EQ(m.Client(), sick);
  ASSERT_EQ(m.List().size(), 1u);
  EXPECT_EQ(m.List()[0]->ID(), "sidecar");
}

TEST(MetricManagerTest, ASidecarThatCannotBeCreatedIsNotConfigured) {
  // No cluster access manager and no address: the remote form has no server to use.
  metricManager m(nullptr, "kube-system");
  testing::internal::CaptureStderr();
  // Neither call throws; the failures show only in the log and in the empty list.
  m.ConfigureSidecar("").ConfigureHeapster("");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(m.List().empty());
  EXPECT_NE(log.find("There was an error during sidecar client creation: "), std::string::npos)
      << log;
  EXPECT_NE(log.find("There was an error during heapster client creation: "), std::string::npos)
      << log;
  m.ConfigureSidecar("http://127.0.0.1:1");
  ASSERT_EQ(m.List().size(), 1u);
  EXPECT_EQ(m.List()[0]->ID(), "sidecar");
}

TEST(MetricManagerTest, RetryTaskFollowsTheHealthOfTheProvider) {
  // down, up, up, down, up: the active client follows; only the first success of a run
  // and every failure are logged.
  auto client =
      std::make_shared<ScriptedClient>("sidecar", std::deque<bool>{false, true, true, false, true});
  testing::internal::CaptureStderr();
  {
    metricManager m(nullptr, "kube-system");
    m.AddClient(client);
    // An id that was never added is logged, not thrown, and does not disturb the retry for the
    // other id.
    m.EnableWithRetry("heapster", std::chrono::seconds(1));
    m.EnableWithRetry("sidecar", std::chrono::seconds(1));
    client->WaitForChecks(5);
    // The check count rises inside HealthCheck, before the manager can act on the answer, so Stop
    // has to come before the active client is read.
    m.Stop();
    EXPECT_EQ(m.Client(), client);
  }
  std::string log = testing::internal::GetCapturedStderr();
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  // The script fails at checks 1 and 4, hence two lines.
  EXPECT_EQ(
      count("Metric client health check failed: connection refused. Retrying in 1 seconds.\n"), 2u)
      << log;
  // Checks 2, 3 and 5 succeed, but 3 continues the run begun by 2, so two lines are logged.
  EXPECT_EQ(count("Successful request to sidecar\n"), 2u) << log;
  EXPECT_GE(count("Metric client with given id heapster does not exist.\n"), 1u) << log;
}

TEST(MetricManagerTest, AFailedCheckClearsTheActiveClient) {
  // The last answer repeats, so extra checks before Stop still fail and cannot bring the client
  // back.
  auto client = std::make_shared<ScriptedClient>("sidecar", std::deque<bool>{true, false});
  metricManager m(nullptr, "kube-system");
  m.AddClient(client);
  testing::internal::CaptureStderr();
  m.EnableWithRetry("sidecar", std::chrono::seconds(1));
  client->WaitForChecks(2);
  m.Stop();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(m.Client(), nullptr);
}

}  // namespace

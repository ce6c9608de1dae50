/*
 * Checks how FillHolder turns a parsed config and the POD_NAMESPACE variable into the values read
 * back through GetHolder. The holder is shared by the whole process, so each check fills it again
 * before reading.
 */
#include "app/holder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace {

TEST(HolderTest, CheckPeriodIsThirtySecondsUnlessAPositiveNumberIsConfigured) {
  struct Case {
    std::string conf;
    // The largest int64 value is cut to one year, 365 * 24 * 3600 = 31536000 seconds, while zero,
    // negatives and plain text fall back to 30.
    int64_t seconds;
  } cases[] = {
      {"", 30},
      {"metric_client_check_period = 2", 2},
      {"metric_client_check_period = 0", 30},
      {"metric_client_check_period = -5", 30},
      {"metric_client_check_period = soon", 30},
      {"metric_client_check_period = 9223372036854775807", 365LL * 24 * 3600},
  };
  for (const auto& c : cases) {
    app::FillHolder(util::Config::Parse(c.conf));
    EXPECT_EQ(app::GetHolder().metric_client_check_period.count(), c.seconds) << c.conf;
  }
}

TEST(HolderTest, SidecarIsReachedThroughTheProxyInThePodsNamespace) {
  const char* old = std::getenv("POD_NAMESPACE");
  // A copy is kept because setenv and unsetenv can invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  for (const auto& [env, want] :
       {std::pair<const char*, const char*>{"", "kube-system"}, {"monitoring", "monitoring"}}) {
    setenv("POD_NAMESPACE", env, 1);
    app::FillHolder(util::Config::Parse(""));
    EXPECT_EQ(app::GetHolder().sidecar_namespace, want);
    EXPECT_EQ(app::GetHolder().sidecar_host, "");
  }
  // An unset variable must give the same default as an empty one.
  unsetenv("POD_NAMESPACE");
  app::FillHolder(util::Config::Parse(""));
  EXPECT_EQ(app::GetHolder().sidecar_namespace, "kube-system");
  if (old) setenv("POD_NAMESPACE", saved.c_str(), 1);
}

}  // namespace

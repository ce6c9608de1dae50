// The server's own metric task: started at start-up over the cluster it is configured
// for, following the sidecar as it goes down and comes up, logging the plain-log lines,
// and stopped at shutdown.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sidecar_sim.h"
#include "support/server_fixture.h"

namespace {

using metrics_testing::SidecarSim;
using metrics_testing::WaitFor;
using testing_support::ServerOptions;
using testing_support::ServerProcess;

const std::string kFailed = std::string("Metric client health check failed: ") +
                            metrics_testing::kDownMessage + ". Retrying in ";
const std::string kSucceeded = "Successful request to sidecar";

// The texts of the plain log's lines ("YYYY/MM/DD HH:MM:SS <text>") that start with
// `prefix`.
std::vector<std::string> PlainLines(const std::string& log, const std::string& prefix) {
  static const std::regex kLine(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$)");
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, kLine) && m[1].str().rfind(prefix, 0) == 0) {
      out.push_back(m[1].str());
    }
  }
  return out;
}

ServerProcess Server(SidecarSim& sidecar, std::map<std::string, std::string> conf = {}) {
  conf["kubeconfig_file"] = sidecar.sim().kubeconfig();
  return ServerProcess(ServerOptions{.conf = conf, .mysql = false});
}

TEST(MetricTaskTest, TheShippedPeriodIsThirtySecondsAndTheTaskStopsAtShutdown) {
  SidecarSim sidecar(/*down_at_start=*/true);
  ServerProcess server = Server(sidecar);
  ASSERT_TRUE(WaitFor([&] { return !PlainLines(server.ReadLog(), kFailed).empty(); }))
      << server.ReadLog();
  const std::string log = server.ReadLog();
  EXPECT_EQ(PlainLines(log, kFailed), std::vector<std::string>{kFailed + "30 seconds."});
  EXPECT_EQ(PlainLines(log, "Creating in-cluster Sidecar client").size(), 1u) << log;
  // The task waits 30 s between checks; SIGTERM must not wait for it (Stop gives up and
  // kills after 15 s, which would read 137).
  EXPECT_EQ(server.Stop(), 0);
}

TEST(MetricTaskTest, FollowsTheSidecarDownUpAndDownAgain) {
  SidecarSim sidecar(/*down_at_start=*/true);
  ServerProcess server = Server(sidecar, {{"metric_client_check_period", "1"}});
  auto lines = [&](const std::string& prefix) {
    return PlainLines(server.ReadLog(), prefix).size();
  };

  ASSERT_TRUE(WaitFor([&] { return lines(kFailed) >= 1; })) << server.ReadLog();
  EXPECT_EQ(PlainLines(server.ReadLog(), kFailed)[0], kFailed + "1 seconds.");
  EXPECT_EQ(lines(kSucceeded), 0u);

  sidecar.Up();
  ASSERT_TRUE(WaitFor([&] { return lines(kSucceeded) == 1; })) << server.ReadLog();
  // Three more successful checks reach the sidecar and log nothing.
  const int64_t seen = sidecar.Count("healthz");
  ASSERT_TRUE(WaitFor([&] { return sidecar.Count("healthz") >= seen + 3; }));
  EXPECT_EQ(lines(kSucceeded), 1u) << server.ReadLog();

  const size_t failures = lines(kFailed);
  sidecar.Down();
  ASSERT_TRUE(WaitFor([&] { return lines(kFailed) > failures; })) << server.ReadLog();
  sidecar.Up();
  ASSERT_TRUE(WaitFor([&] { return lines(kSucceeded) == 2; })) << server.ReadLog();
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

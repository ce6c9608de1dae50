// Start-up with the cluster reachable, unreachable, and configured with a kubeconfig
// that cannot be read.
#include <gtest/gtest.h>

#include "support/kubesim_process.h"
#include "support/server_fixture.h"

namespace {

using testing_support::KubesimProcess;
using testing_support::ServerOptions;
using testing_support::ServerProcess;

TEST(StartupTest, ReachableClusterIsReportedAtStart) {
  KubesimProcess ks;
  ServerProcess server(ServerOptions{.conf = {{"kubeconfig_file", ks.kubeconfig()}}});
  std::string log = server.ReadLog();
  EXPECT_NE(log.find("访问K8s集群时正常。"), std::string::npos) << log;
  EXPECT_NE(log.find("k8s api host:"), std::string::npos) << log;
  EXPECT_EQ(log.find("访问K8s集群时出现问题"), std::string::npos) << log;
}

TEST(StartupTest, UnreachableClusterIsLoggedAndTheServerKeepsServing) {
  ServerProcess server;  // the default kubeconfig points at 127.0.0.1:1
  std::string log = server.ReadLog();
  EXPECT_NE(log.find("访问K8s集群时出现问题，请检查配置(k8s_apiserver和kubeconfig)是否正确"),
            std::string::npos)
      << log;
  // Requests that do not need the cluster are served; those that do fail one by one.
  auto admin = server.AdminClient();
  EXPECT_EQ(admin.Get("/v1/user").Json().Find("code")->as_int(), 200);
  auto r = admin.Get("/v1/configmap/namespace/demo/name/x").Json();
  EXPECT_EQ(r.Find("code")->as_int(), 400);
  EXPECT_FALSE(r.GetString("message").empty());
}

TEST(StartupTest, UnreadableKubeconfigStopsStartUpWithTheErrorPrinted) {
  ServerOptions opts;
  opts.expect_start = false;
  opts.mysql = false;
  opts.conf["kubeconfig_file"] = "/nonexistent/kubeconfig";
  ServerProcess server(opts);
  EXPECT_NE(server.WaitExit(), 0);
  std::string log = server.ReadLog();
  EXPECT_NE(log.find("/nonexistent/kubeconfig"), std::string::npos) << log;
  EXPECT_EQ(log.find("binnacle listening"), std::string::npos);
}

}  // namespace

/*
 * Checks how a client configuration is put together from a kubeconfig file, a host override and
 * in-cluster settings, and what each failure reports. Each test gets its own temporary directory,
 * which holds the kubeconfig and also serves as the root under which the in-cluster token is
 * looked up. Environment variables, captured output and the log level belong to the whole process,
 * so the tests set and reset them as they go.
 */
#include "client/manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "client/cluster.h"
#include "util/action_error.h"
#include "util/config.h"
#include "util/log.h"

namespace client {
namespace {

namespace fs = std::filesystem;

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/kclient-mgr-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::unsetenv("KUBERNETES_SERVICE_HOST");
    ::unsetenv("KUBERNETES_SERVICE_PORT");
    kubeconfig_ =
        Write("kubeconfig",
              "clusters:\n- name: c\n  cluster: {server: https://127.0.0.1:6443, "
              "insecure-skip-tls-verify: true}\nusers:\n- name: u\n  user: {token: t}\n"
              "contexts:\n- name: x\n  context: {cluster: c, user: u}\ncurrent-context: x\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Creates the parent directories as well, so rel may be nested like the service account token
  // path. The temporary stream closes at the end of its statement, so the text is in the file
  // before the path is returned.
  std::string Write(const std::string& rel, const std::string& text) {
    fs::path p = fs::path(dir_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p.string();
  }

  std::string dir_, kubeconfig_;
};

TEST_F(ManagerTest, KubeconfigAndHostOverrideWithManagerSettings) {
  ::testing::internal::CaptureStderr();
  clientManager m(kubeconfig_, "");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Skipping in-cluster config"),
            std::string::npos);
  EXPECT_EQ(m.insecureConfig().host, "https://127.0.0.1:6443");
  EXPECT_EQ(m.insecureConfig().qps, 1e6f);
  EXPECT_EQ(m.insecureConfig().burst, 1000000);
  EXPECT_EQ(m.insecureConfig().user_agent, kube::DefaultUserAgent());
  EXPECT_EQ(m.insecureConfig().bearer_token, "t");
  // The host argument wins over the server in the kubeconfig, both in the manager's config and in
  // the client made from it.
  clientManager both(kubeconfig_, "https://127.0.0.9:7443");
  EXPECT_EQ(both.insecureConfig().host, "https://127.0.0.9:7443");
  EXPECT_EQ(both.InsecureClient()->config().host, "https://127.0.0.9:7443");
}

TEST_F(ManagerTest, NoRequestIsABadRequest) {
  clientManager m(kubeconfig_, "");
  // A non-null pointer is enough to get the same client that InsecureClient returns.
  int request = 0;
  EXPECT_EQ(m.Client(&request), m.InsecureClient());
  try {
    m.Client(nullptr);
    // Reached only if the call above doesn't throw; FAIL records the failure and returns from the
    // test.
    FAIL();
  } catch (const kube::StatusError& e) {
    EXPECT_EQ(e.code(), 400);
    EXPECT_EQ(e.reason(), "BadRequest");
    EXPECT_STREQ(e.what(), "request can not be nil");
  }
  try {
    m.APIExtensionsClient(nullptr);
    FAIL();
  } catch (const kube::StatusError& e) {
    // This text ends in an exclamation mark, unlike the one from Client, so the two must be
    // compared separately.
    EXPECT_STREQ(e.what(), "request can not be nil!");
  }
}

TEST_F(ManagerTest, NeitherSettingUsesInClusterConfigOrFails) {
  ::testing::internal::CaptureStderr();
  try {
    // The third argument is the root for the service account files. With no token under dir_ and
    // no service variables set, construction must throw.
    clientManager m("", "", dir_);
    FAIL();
  } catch (const kube::StatusError& e) {
    EXPECT_EQ(e.code(), 500);
    EXPECT_EQ(e.reason(), "Invalid");
    EXPECT_STREQ(e.what(), "could not create client config");
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Using in-cluster config to connect to apiserver"), std::string::npos);
  EXPECT_NE(err.find("Could not init in cluster config: unable to load in-cluster configuration"),
            std::string::npos);

  Write("var/run/secrets/kubernetes.io/serviceaccount/token", "sa");
  ::setenv("KUBERNETES_SERVICE_HOST", "10.96.0.1", 1);
  ::setenv("KUBERNETES_SERVICE_PORT", "443", 1);
  clientManager m("", "", dir_);
  EXPECT_EQ(m.insecureConfig().host, "https://10.96.0.1:443");
  EXPECT_EQ(m.insecureConfig().bearer_token, "sa");
  ::unsetenv("KUBERNETES_SERVICE_HOST");
  ::unsetenv("KUBERNETES_SERVICE_PORT");
}

// The function changes the config it is given, so the caller's cfg is checked as well as the
// client. The base path joins /apis, the group and the version.
TEST_F(ManagerTest, NewRESTClientChangesTheConfigInPlace) {
  kube::Config cfg;
  cfg.host = "https://127.0.0.1:6443";
  cfg.insecure = true;
  kube::RESTClient rc = NewRESTClient(cfg, "example.com", "v1alpha1");
  EXPECT_EQ(cfg.group, "example.com");
  EXPECT_EQ(cfg.version, "v1alpha1");
  EXPECT_EQ(cfg.api_path, "/apis");
  EXPECT_EQ(cfg.content_type, "application/json");
  EXPECT_EQ(rc.BasePath(), "/apis/example.com/v1alpha1");
}

// The text a cluster-access call fails with ("" when it succeeds).
template <class F>
std::string FailureText(F&& call) {
  // Only ActionError is caught; another exception type leaves the function and fails the test by
  // itself.
  try {
    call();
  } catch (const util::ActionError& e) {
    EXPECT_EQ(e.code(), 400);
    return e.what();
  }
  return "";
}

TEST_F(ManagerTest, ClusterAccessFunctionsReadTheSettingsOnEachCall) {
  // The checks below search the log output, so the level must let debug lines through.
  logs::SetLevel(logs::kDebug);
  logs::SetShowCaller(false);
  util::Config conf;
  // Both lambdas hold conf by reference, so each assignment to conf below changes what the next
  // call reads.
  auto config = [&] { return GetK8sConfig(conf); };
  auto client = [&] { return GetK8sClientByKubeconfig(conf); };
  conf = util::Config::Parse("kubeconfig_file = " + dir_ + "/missing\n");
  ::testing::internal::CaptureStdout();
  // The caller gets a general text, while the cause, here the failed stat, is found in the log.
  EXPECT_EQ(FailureText(config), "KubeConfig内容错误");
  EXPECT_EQ(FailureText(client), "KubeConfig内容错误");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("stat " + dir_ + "/missing: no such file or directory"), std::string::npos)
      << out;

  std::string bad_ca = Write("bad-ca",
                             "clusters:\n- name: c\n  cluster: {server: https://h:1, "
                             "certificate-authority-data: bm90IHBlbQ==}\n"
                             "contexts:\n- name: x\n  context: {cluster: c}\ncurrent-context: x\n");
  conf = util::Config::Parse("kubeconfig_file = " + bad_ca + "\n");
  ::testing::internal::CaptureStdout();
  // The file itself can be read, so loading the config succeeds. The certificate data fails when
  // the client is built, so the second call reports a different error.
  EXPECT_EQ(FailureText(config), "");
  EXPECT_EQ(FailureText(client), "创建Client失败！");
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("unable to load root certificates"), std::string::npos) << out;

  conf = util::Config::Parse("kubeconfig_file = " + kubeconfig_ +
                             "\nk8s_host = https://127.0.0.5:1\n");
  ::testing::internal::CaptureStdout();
  auto r = client();
  out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->config().host, "https://127.0.0.5:1");
  EXPECT_NE(out.find("k8s api host: https://127.0.0.5:1 kubeconfig_file_path " + kubeconfig_),
            std::string::npos)
      << out;
  auto m = GetClientManager(conf);
  EXPECT_EQ(m->InsecureClient()->config().host, "https://127.0.0.5:1");

  // The line names the k8s_host setting, not the server the kubeconfig resolved to
  //: empty here although the client talks to the kubeconfig's server.
  conf = util::Config::Parse("kubeconfig_file = " + kubeconfig_ + "\n");
  ::testing::internal::CaptureStdout();
  r = client();
  out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r);
  EXPECT_NE(r->config().host, "");
  EXPECT_NE(out.find("k8s api host:  kubeconfig_file_path " + kubeconfig_), std::string::npos)
      << out;
  // Ends debug logging, which would otherwise carry on into later tests in the same process.
  logs::SetLevel(logs::kAlert);
}

}  // namespace
}  // namespace client

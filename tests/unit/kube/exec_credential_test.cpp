/*
 * Runs ExecAuthenticator against real shell scripts to check caching, renewal, error texts,
 * inherited descriptors and the timeout. A test writes a plugin into its own temporary directory,
 * wraps it in an ExecConfig and calls Get(), which returns a credential or throws ConfigError. The
 * script leaves files behind that tell how often it ran and what it was given. A directory has one
 * script path, so writing a second plugin replaces the first, and the earlier authenticator must
 * be finished with by then.
 */
#include "kube/exec_credential.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json/value.h"

namespace kube {
namespace {

namespace fs = std::filesystem;

class ExecCredentialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/kclient-exec-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A plugin script; it counts its runs in dir/runs and saves its input in dir/info.
  std::string Plugin(const std::string& body) {
    std::string path = dir_ + "/plugin.sh";
    // The temporary stream is closed at the end of this statement, so the script is complete and
    // no longer open for writing when it is run. printf '%s' adds no newline, which lets a test
    // compare the info file exactly.
    std::ofstream(path) << "#!/bin/sh\necho run >> " << dir_
                        << "/runs\nprintf '%s' \"$KUBERNETES_EXEC_INFO\" > " << dir_ << "/info\n"
                        << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  int Runs() {
    // Before the first run the file doesn't exist; getline then fails at once and the count is 0.
    std::ifstream in(dir_ + "/runs");
    int n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
  }
  ExecConfig Exec(const std::string& command,
                  const std::string& version = "client.authentication.k8s.io/v1") {
    ExecConfig e;
    e.api_version = version;
    e.command = command;
    e.interactive_mode = "Never";
    return e;
  }
  // A Get() that succeeds yields a text that matches none of the expected messages, so a missing
  // error fails the comparison.
  std::string Error(ExecAuthenticator& a) {
    try {
      a.Get();
    } catch (const ConfigError& e) {
      return e.what();
    }
    return "<no error>";
  }

  std::string dir_;
  Config cluster_ = [] {
    Config c;
    c.host = "https://127.0.0.1:6443";
    // Reaches the plugin base64-encoded: the three bytes PEM become UEVN in the expected exec
    // info.
    c.ca_pem = "PEM";
    return c;
  }();
};

TEST_F(ExecCredentialTest, TokenIsCachedAndPluginGetsExecInfo) {
  ExecConfig e = Exec(Plugin(
      R"(echo '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":"abc"}}')"));
  e.provide_cluster_info = true;
  e.cluster_config_json = R"({"audience":"demo"})";
  e.env = {{"MYVAR", "hello"}};
  ExecAuthenticator a(e, cluster_);
  EXPECT_EQ(a.Get().token, "abc");
  EXPECT_EQ(a.Get().token, "abc");
  EXPECT_EQ(Runs(), 1);
  std::ifstream in(dir_ + "/info");
  std::string info((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(
      info,
      R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1","spec":{"cluster":{"server":"https://127.0.0.1:6443","certificate-authority-data":"UEVN","config":{"audience":"demo"}},"interactive":false}})");
}

TEST_F(ExecCredentialTest, ExpiredCredentialAndUnauthorizedRunThePluginAgain) {
  ExecAuthenticator expired(
      Exec(
          Plugin(
              R"(echo '{"apiVersion":"client.authentication.k8s.io/v1beta1","kind":"ExecCredential","status":{"token":"t","expirationTimestamp":"2001-01-01T00:00:00Z"}}')"),
          "client.authentication.k8s.io/v1beta1"),
      cluster_);
  expired.Get();
  expired.Get();
  EXPECT_EQ(Runs(), 2);

  // Starts the count afresh, so the two runs above aren't included below.
  fs::remove(dir_ + "/runs");
  ExecAuthenticator a(
      Exec(Plugin(
          R"(echo '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":"t","expirationTimestamp":"2999-01-01T00:00:00+02:00"}}')")),
      cluster_);
  ExecCredential first = a.Get();
  ASSERT_TRUE(first.expiry);
  // The first Get() is run one, the Get() after this call is run two, and the last Get() is served
  // from the cache. Both runs print the same token and expiry, so comparing those couldn't tell
  // the stale credential from the current one.
  a.OnUnauthorized(first);
  ExecCredential second = a.Get();
  a.OnUnauthorized(first);  // stale: the cache holds a newer credential
  a.Get();
  EXPECT_EQ(Runs(), 2);
}

TEST_F(ExecCredentialTest, PluginFailuresAreClear) {
  struct Case {
    std::string script, want;
  };
  std::vector<Case> cases = {
      {"echo nope >&2; exit 3",
       "exec: executable " + dir_ + "/plugin.sh failed with exit code 3: nope"},
      {R"(echo '{"apiVersion":"client.authentication.k8s.io/v1beta1","kind":"ExecCredential","status":{"token":"x"}}')",
       "exec plugin is configured to use API version client.authentication.k8s.io/v1, plugin "
       "returned version client.authentication.k8s.io/v1beta1"},
      {R"(echo '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential"}')",
       "exec plugin didn't return a status field"},
      {R"(echo '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{}}')",
       "exec plugin didn't return a token or cert/key pair"},
      {R"(echo '{"apiVersion":')", "decoding stdout: unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ExecAuthenticator a(Exec(Plugin(c.script)), cluster_);
    std::string err = Error(a);
    EXPECT_NE(err.find(c.want), std::string::npos) << err;
    // rfind from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(err.rfind("getting credentials: ", 0), 0u) << err;
  }
  ExecConfig missing = Exec("no-such-plugin-binnacle");
  missing.install_hint = "install it";
  ExecAuthenticator m(missing, cluster_);
  EXPECT_EQ(
      Error(m),
      "getting credentials: exec: executable no-such-plugin-binnacle not found\n\ninstall it");
}

// The plugin inherits no descriptor of the server's: an inheritable one that is
// open meanwhile stays out of its reach.
TEST_F(ExecCredentialTest, PluginHoldsOnlyDescriptorsZeroToTwo) {
  int leak = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC, as a library's socket may be
  // Descriptors 0 to 2 have to be taken already; otherwise this one would land among the numbers
  // the plugin is expected to hold.
  ASSERT_GE(leak, 3);
  ExecAuthenticator a(
      Exec(Plugin(
          "ls /proc/self/fd > " + dir_ +
          R"(/fds; echo '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":"t"}}')")),
      cluster_);
  a.Get();
  ::close(leak);
  std::ifstream in(dir_ + "/fds");
  std::vector<std::string> fds;
  for (std::string l; std::getline(in, l);) fds.push_back(l);
  // ls itself holds one more: the directory it lists.
  ASSERT_EQ(fds.size(), 4u);
  EXPECT_EQ(fds[0], "0");
  EXPECT_EQ(fds[1], "1");
  EXPECT_EQ(fds[2], "2");
}

TEST_F(ExecCredentialTest, HangingPluginIsKilledAtItsDeadline) {
  ExecConfig e = Exec(Plugin("sleep 30"));
  // Far below the script's 30 seconds. Without the deadline the script would end normally with no
  // output, and the error wouldn't mention a timeout.
  e.timeout = std::chrono::milliseconds(300);
  ExecAuthenticator a(e, cluster_);
  EXPECT_NE(Error(a).find("timed out"), std::string::npos);
}

}  // namespace
}  // namespace kube

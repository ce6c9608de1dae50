// The terminal page in headless Chromium (tests/e2e/terminal.js, playwright-core from
// scripts/web-deps.sh) against the real server and kubesim. The screenshot is kept in
// the build directory as terminal-page.png and node-terminal-page.png.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/kubesim_process.h"
#include "support/server_fixture.h"
#include "support/services.h"

namespace {

// Runs the terminal page through an external node script, once for a pod shell and once for a node
// shell. The fixture first checks that the browser and the web packages are installed. Each test
// then starts its own simulated cluster and a server configured for it, and hands the server to a
// shared helper that runs the script, collects its screenshot and judges both exit status and
// output.
bool Exists(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0;
}

// Runs the page script against `server` (`env` prefixes the command, e.g. to pick a node);
// checks it passed and keeps its screenshot as `shot`.
void ExpectPageWorks(const testing_support::ServerProcess& server, const std::string& env,
                     const std::string& shot) {
  const std::string root = BINNACLE_SOURCE_ROOT;
  // The shell interprets this line, so an env of TERMINAL_NODE=ssh-node becomes a variable set for
  // node alone, and an empty one leaves only spaces. Nothing is quoted: the parts must be free of
  // blanks and shell characters. Errors are merged into the output for the failure message.
  std::string cmd = "cd " + root + "/tests/e2e && " + env +
                    " node terminal.js http://127.0.0.1:" + std::to_string(server.port()) + " " +
                    server.kAdminUser + " " + server.kAdminPassword +
                    " demo web-7d4b9c8f6d-x2k8p nginx ./" + shot + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // The output has been read to its end by now, so the script cannot block on a full pipe while it
  // is waited for.
  int status = pclose(p);
  // Moves the screenshot to the test's working directory. The result is ignored: a script that
  // failed early may have left no picture, and the checks below report that failure.
  std::rename((root + "/tests/e2e/" + shot).c_str(), shot.c_str());
  EXPECT_EQ(status, 0) << out << "\n--- server log tail ---\n"
                       << server.ReadLog().substr(
                              server.ReadLog().size() > 3000 ? server.ReadLog().size() - 3000 : 0);
  // A zero exit status alone is not enough; the script must also have printed this success line.
  EXPECT_NE(out.find("ok: hello-"), std::string::npos) << out;
}

class TerminalBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing package fails the
    // test with the command to run instead of a browser error.
    ASSERT_TRUE(Exists(root_ + "/tests/e2e/node_modules/playwright-core"))
        << "run scripts/web-deps.sh (playwright-core missing)";
    ASSERT_TRUE(Exists(root_ + "/static/node_modules/@xterm/xterm/lib/xterm.js"))
        << "run scripts/web-deps.sh (xterm.js missing)";
    ASSERT_TRUE(Exists("/usr/bin/chromium")) << "run scripts/deps.sh (chromium missing)";
  }
  const std::string root_ = BINNACLE_SOURCE_ROOT;
};

TEST_F(TerminalBrowserTest, ALoggedInBrowserUsesAPodShell) {
  // Declared before the server, so it is destroyed after it and the cluster outlives its user.
  testing_support::KubesimProcess kubesim;
  testing_support::ServerProcess server({.conf = {{"kubeconfig_file", kubesim.kubeconfig()},
                                                  {"ViewsPath", root_ + "/views"},
                                                  {"StaticPath", root_ + "/static"}}});
  ExpectPageWorks(server, "", "terminal-page.png");
}

TEST_F(TerminalBrowserTest, ALoggedInBrowserUsesANodeShell) {
  using testing_support::RequireServiceEnv;
  std::string fixtures = testing_support::MakeTempDir("browser-node");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // kubesim is started on the directory.
  std::ofstream(fixtures + "/node.yaml")
      << "apiVersion: v1\nkind: Node\nmetadata: {name: ssh-node}\nstatus:\n  addresses:\n"
      << "  - {type: InternalIP, address: " << RequireServiceEnv("SSH_HOST") << "}\n";
  testing_support::KubesimProcess kubesim(
      {.demo_fixtures = false, .args = {"--fixtures", fixtures}});
  testing_support::ServerProcess server(
      {.conf = {{"kubeconfig_file", kubesim.kubeconfig()},
                {"ViewsPath", root_ + "/views"},
                {"StaticPath", root_ + "/static"},
                {"known_hosts_file", RequireServiceEnv("SSH_KNOWN_HOSTS")},
                {"privatekey_file", RequireServiceEnv("SSH_KEY")},
                {"ssh_username", RequireServiceEnv("SSH_USER")}}});
  ExpectPageWorks(server, "TERMINAL_NODE=ssh-node", "node-terminal-page.png");
}

}  // namespace

// The terminal page in headless Chromium (tests/e2e/terminal.js, playwright-core from
// scripts/web-deps.sh) against the real server and kubesim. The screenshot is kept in
// the build directory as terminal-page.png.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "support/kubesim_process.h"
#include "support/server_fixture.h"

namespace {

bool Exists(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0;
}

TEST(TerminalBrowserTest, ALoggedInBrowserUsesAPodShell) {
  const std::string root = BINNACLE_SOURCE_ROOT;
  ASSERT_TRUE(Exists(root + "/tests/e2e/node_modules/playwright-core"))
      << "run scripts/web-deps.sh (playwright-core missing)";
  ASSERT_TRUE(Exists(root + "/static/node_modules/@xterm/xterm/lib/xterm.js"))
      << "run scripts/web-deps.sh (xterm.js missing)";
  ASSERT_TRUE(Exists("/usr/bin/chromium")) << "run scripts/deps.sh (chromium missing)";

  testing_support::KubesimProcess kubesim;
  testing_support::ServerProcess server({.conf = {{"kubeconfig_file", kubesim.kubeconfig()},
                                                  {"ViewsPath", root + "/views"},
                                                  {"StaticPath", root + "/static"}}});
  std::string cmd = "cd " + root + "/tests/e2e && node terminal.js http://127.0.0.1:" +
                    std::to_string(server.port()) + " " + server.kAdminUser + " " +
                    server.kAdminPassword + " demo web-7d4b9c8f6d-x2k8p nginx ./terminal-page.png 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = pclose(p);
  std::rename((root + "/tests/e2e/terminal-page.png").c_str(), "terminal-page.png");
  EXPECT_EQ(status, 0) << out << "\n--- server log tail ---\n"
                       << server.ReadLog().substr(server.ReadLog().size() > 3000
                                                      ? server.ReadLog().size() - 3000
                                                      : 0);
  EXPECT_NE(out.find("ok: hello-"), std::string::npos) << out;
}

}  // namespace

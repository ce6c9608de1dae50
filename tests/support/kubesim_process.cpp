#include "support/kubesim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/server_fixture.h"

namespace testing_support {

KubesimProcess::KubesimProcess(KubesimOptions opts) {
  dir_ = MakeTempDir("kubesim");
  std::vector<std::string> argv = {KUBESIM_BINARY, "--dir", dir_, "--port", "0"};
  if (opts.demo_fixtures) {
    argv.push_back("--fixtures");
    argv.push_back(std::string(BINNACLE_SOURCE_ROOT) + "/tools/kubesim/fixtures/demo");
  }
  for (auto& a : opts.args) argv.push_back(a);
  std::string log = dir_ + "/kubesim.log";
  pid_ = fork();
  if (pid_ == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = ReadLog();
    size_t p = text.find("listening on https://127.0.0.1:");
    if (p != std::string::npos) {
      port_ = std::atoi(text.c_str() + p + 31);
      if (port_ > 0) return;
    }
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("kubesim exited:\n" + text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  throw std::runtime_error("kubesim did not start:\n" + ReadLog());
}

KubesimProcess::~KubesimProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
}

std::string KubesimProcess::ReadLog() const {
  std::ifstream f(dir_ + "/kubesim.log");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string KubesimProcess::Kubectl(const std::string& args, int* exit_code) const {
  std::string cache = MakeTempDir("kubectl-cache");
  std::string cmd = "/usr/bin/kubectl --kubeconfig " + kubeconfig() + " --cache-dir " + cache +
                    " --request-timeout 20s " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen kubectl");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (exit_code) *exit_code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

}  // namespace testing_support

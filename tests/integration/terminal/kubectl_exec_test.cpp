// kubesim's exec checked by the real kubectl, in a terminal of its own (a pty), as a
// person types into `kubectl exec -it`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/kubesim_process.h"
#include "support/server_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PtyKubectl {
 public:
  PtyKubectl(const testing_support::KubesimProcess& ks, std::vector<std::string> args) {
    std::string cache = testing_support::MakeTempDir("kubectl-cache");
    std::vector<std::string> argv = {"kubectl", "--kubeconfig", ks.kubeconfig(), "--cache-dir",
                                     cache};
    argv.insert(argv.end(), args.begin(), args.end());
    winsize ws{33, 101, 0, 0};
    pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      execvp("kubectl", a.data());
      _exit(127);
    }
  }
  ~PtyKubectl() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  void Type(const std::string& s) { ASSERT_EQ(write(fd_, s.data(), s.size()), ssize_t(s.size())); }
  // Reads until `needle` shows (or the end, or a generous deadline).
  bool Expect(const std::string& needle, Clock::duration limit = 20s) {
    auto deadline = Clock::now() + limit;
    while (out_.find(needle) == std::string::npos && Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      out_.append(buf, n);
    }
    return out_.find(needle) != std::string::npos;
  }
  int Wait() {
    int st = 0;
    auto deadline = Clock::now() + 20s;
    while (waitpid(pid_, &st, WNOHANG) == 0 && Clock::now() < deadline) {
      Expect("\x01never");  // keep draining the terminal
    }
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  const std::string& output() const { return out_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string out_;
};

TEST(KubectlExecTest, AnInteractiveShellTakesTheTerminalSizeAndReturnsTheExitCode) {
  testing_support::KubesimProcess ks;
  PtyKubectl k(ks, {"exec", "-it", "-n", "demo", "web-7d4b9c8f6d-x2k8p", "--", "sh"});
  ASSERT_TRUE(k.Expect("# ")) << k.output();
  // kubectl sends the size on its own channel, which may reach the shell after its first
  // prompt: ask again until it has arrived.
  bool sized = false;
  for (int i = 0; i < 20 && !sized; ++i) {
    k.Type("echo SIZE=$(stty size)\r");
    sized = k.Expect("SIZE=33 101", 1s);
  }
  EXPECT_TRUE(sized) << k.output();
  k.Type("exit 4\r");
  EXPECT_EQ(k.Wait(), 4) << k.output();
  EXPECT_NE(k.output().find("command terminated with exit code 4"), std::string::npos);
}

TEST(KubectlExecTest, AShellTheContainerLacksFailsAsContainerdReportsIt) {
  testing_support::KubesimProcess ks;
  int code = 0;
  std::string out = ks.Kubectl("exec -n demo web-7d4b9c8f6d-x2k8p -- zsh", &code);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("error: Internal error occurred: error executing command in container"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("exec: \"zsh\": executable file not found in $PATH"), std::string::npos);
}

}  // namespace

/*
 * Runs programs for the tests as child processes whose output goes to files instead of pipes, so a
 * child that prints a lot cannot block on a full pipe. RunCommand starts the child through
 * SpawnWithOutput, polls until it ends or the time limit passes, then reads the files from a
 * temporary directory and removes it.
 */
#include "support/command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/server_fixture.h"
#include "util/file.h"

namespace testing_support {

int SpawnWithOutput(const std::vector<std::string>& argv, const std::string& out,
                    const std::string& err) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    int e = out == err ? o : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    execv(args[0], args.data());
    // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent, and 127 becomes the exit code.
    _exit(127);
  }
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

CommandResult RunCommand(const std::vector<std::string>& argv, int timeout_s) {
  std::string base = MakeTempDir("command");
  pid_t pid = SpawnWithOutput(argv, base + "/out", base + "/err");
  CommandResult r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child; its status is then a signal, so exit_code stays -1.
      waitpid(pid, &status, 0);
      r.err = "timed out after " + std::to_string(timeout_s) + "s\n";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  r.out = util::ReadFile(base + "/out");
  r.err += util::ReadFile(base + "/err");
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
  return r;
}

}  // namespace testing_support

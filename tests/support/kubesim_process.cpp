/*
 * Runs one simulator child process and the kubectl commands aimed at it. The constructor makes a
 * temporary directory, starts the child with its state, port file and log inside it, then polls
 * until the port file and the log both show it is up. Later calls build their paths from the same
 * directory. pid_ is positive only while there is a child left to stop, which is what the
 * destructor checks before deleting the directory.
 */
#include "support/kubesim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/command.h"
#include "support/server_fixture.h"
#include "util/file.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Stops a child: SIGTERM, then SIGKILL after five seconds.
void Terminate(pid_t pid) {
  kill(pid, SIGTERM);
  auto deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has been
  // reaped, so the loop ends without leaving a zombie.
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// An empty KUBESIM_BIN counts as unset.
std::string KubesimBinary() {
  if (const char* env = std::getenv("KUBESIM_BIN"); env && *env) return env;
  return KUBESIM_BINARY;
}

KubesimProcess::KubesimProcess(KubesimOptions opts) {
  root_ = MakeTempDir("kubesim");
  state_ = root_ + "/state";
  std::vector<std::string> argv = {KubesimBinary(), "--port", "0",   "--port-file",
                                   root_ + "/port", "--dir",  state_};
  if (opts.demo_fixtures) {
    argv.push_back("--fixtures");
    argv.push_back(std::string(BINNACLE_SOURCE_ROOT) + "/tools/kubesim/fixtures/demo");
  }
  argv.insert(argv.end(), opts.args.begin(), opts.args.end());
  std::string log = root_ + "/kubesim.log";
  pid_ = SpawnWithOutput(argv, log, log);
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    // The port file is complete once its line ends; the log line follows the listen.
    std::string port = util::ReadFile(root_ + "/port");
    // A file caught half written as "418" would otherwise be taken for port 418 when "41873" was
    // on its way.
    if (!port.empty() && port.back() == '\n' &&
        ReadLog().find("listening on") != std::string::npos) {
      port_ = std::stoi(port);
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("kubesim exited at start-up:\n" + ReadLog());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The destructor does not run for a constructor that throws, so the child must be stopped here.
  Terminate(pid_);
  pid_ = -1;
  throw std::runtime_error("kubesim did not start within 30s:\n" + ReadLog());
}

KubesimProcess::~KubesimProcess() {
  if (pid_ > 0) Terminate(pid_);
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, ec);
}

std::string KubesimProcess::ReadLog() const { return util::ReadFile(root_ + "/kubesim.log"); }

// Each run takes the next runs_ value, so the first uses kubectl-cache-1 and no run sees another's
// cached discovery data. The counter is atomic and mutable, which lets this const method number
// overlapping calls.
CommandResult KubesimProcess::Kubectl(const std::vector<std::string>& args,
                                      const std::string& kubeconfig) const {
  std::vector<std::string> argv = {"/usr/bin/kubectl",
                                   "--kubeconfig",
                                   kubeconfig.empty() ? this->kubeconfig() : kubeconfig,
                                   "--cache-dir",
                                   root_ + "/kubectl-cache-" + std::to_string(++runs_),
                                   "--request-timeout",
                                   "30s"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

// Runs of spaces yield no empty words, and quotes have no special meaning: an argument containing
// a space needs the vector overload.
std::string KubesimProcess::Kubectl(const std::string& args, int* exit_code) const {
  std::vector<std::string> words;
  for (size_t at = 0; at < args.size();) {
    size_t end = args.find(' ', at);
    if (end == std::string::npos) end = args.size();
    if (end > at) words.push_back(args.substr(at, end - at));
    at = end + 1;
  }
  CommandResult r = Kubectl(words);
  if (exit_code) *exit_code = r.exit_code;
  return r.out + r.err;
}

std::string KubesimProcess::WriteFile(const std::string& name, const std::string& text) const {
  std::string path = root_ + "/" + name;
  // The temporary stream is closed at the end of this statement, so the text is written out before
  // the path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

}  // namespace testing_support

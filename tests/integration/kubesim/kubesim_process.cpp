/*
 * Runs child processes with their output sent to files, and builds on that a simulator that lives
 * as long as one object. Both paths go through one fork and exec helper: a command is polled until
 * it exits or runs out of time, then its files are read back and removed; the simulator is polled
 * until its port file and log show that it is serving. Later kubectl runs use the kubeconfig in
 * its state directory, and the destructor stops the process before deleting the directory it
 * writes to.
 */
#include "kubesim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kubesim_test {

namespace fs = std::filesystem;

namespace {

// A file that does not exist yet reads as an empty string, which the start-up polling depends on.
std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// execv does no PATH search, so argv[0] must be a path. The pointer array is built before fork,
// leaving only plain system calls to the child.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    execv(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent; 127 is the shell's
    // code for a command that could not be run.
    _exit(127);
  }
  return pid;
}

}  // namespace

std::string Binary() {
  // A variable set to an empty string counts as unset.
  if (const char* env = std::getenv("KUBESIM_BIN"); env && *env) return env;
  return KUBESIM_BINARY;
}

CommandResult RunCommand(const std::vector<std::string>& argv, int timeout_s) {
  static int seq = 0;
  // Process id plus counter keeps names apart between calls and between test processes running
  // together.
  std::string base = (fs::temp_directory_path() /
                      ("kubesim-cmd-" + std::to_string(getpid()) + "-" + std::to_string(++seq)))
                         .string();
  pid_t pid = Spawn(argv, base + ".out", base + ".err");
  CommandResult r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.err = "timed out after " + std::to_string(timeout_s) + "s\n";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by a signal, the timeout's SIGKILL included, keeps exit_code at -1.
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  r.out = Slurp(base + ".out");
  // Appending keeps the timeout message ahead of whatever the child wrote.
  r.err += Slurp(base + ".err");
  fs::remove(base + ".out");
  fs::remove(base + ".err");
  return r;
}

Kubesim::Kubesim(std::vector<std::string> extra_args, bool demo_fixtures) {
  char tmpl[] = "/tmp/kubesim-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  state_ = dir_ + "/state";
  std::vector<std::string> argv = {Binary(),       "--port", "0",   "--port-file",
                                   dir_ + "/port", "--dir",  state_};
  if (demo_fixtures) {
    argv.push_back("--fixtures");
    argv.push_back(std::string(BINNACLE_SOURCE_ROOT) + "/tools/kubesim/fixtures/demo");
  }
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  pid_ = Spawn(argv, dir_ + "/stdout.log", dir_ + "/stderr.log");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string p = Slurp(dir_ + "/port");
    // The trailing newline shows that the number was written completely, so a partial port is not
    // parsed.
    if (!p.empty() && p.back() == '\n' &&
        Slurp(dir_ + "/stdout.log").find("listening on") != std::string::npos) {
      port_ = std::stoi(p);
      return;
    }
    int status = 0;
    // Noticing an early exit here reports its stderr at once instead of after 30 seconds.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("kubesim exited: " + Slurp(dir_ + "/stderr.log"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("kubesim did not start within 30s: " + Slurp(dir_ + "/stderr.log"));
}

Kubesim::~Kubesim() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Allows 200 polls of 25 ms, about 5 seconds, before SIGKILL.
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) != pid_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      if (i == 199) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

CommandResult Kubesim::Kubectl(const std::vector<std::string>& args,
                               const std::string& kubeconfig) {
  std::vector<std::string> argv = {"/usr/bin/kubectl",
                                   "--kubeconfig",
                                   kubeconfig.empty() ? state_ + "/kubeconfig" : kubeconfig,
                                   "--cache-dir",
                                   dir_ + "/cache-" + std::to_string(++runs_),
                                   "--request-timeout",
                                   "30s"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

std::string Kubesim::WriteFile(const std::string& name, const std::string& text) const {
  std::string path = dir_ + "/" + name;
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // path is returned.
  std::ofstream(path) << text;
  return path;
}

}  // namespace kubesim_test

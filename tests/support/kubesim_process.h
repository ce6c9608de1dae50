// Runs a private kubesim (the Kubernetes API simulator) for one test or suite: its own
// temporary directory, port 0, the demo fixtures unless told otherwise; and runs the
// real kubectl (or any program) against it. Stopped and removed when destroyed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/command.h"

namespace testing_support {

// The simulator to run: $KUBESIM_BIN when set, else the one of this build.
std::string KubesimBinary();

struct KubesimOptions {
  bool demo_fixtures = true;
  std::vector<std::string> args{};  // extra flags, e.g. {"--no-batch-v1beta1"}
};

class KubesimProcess {
 public:
  // Throws std::runtime_error, with the simulator's log, when it exits or does not come up
  // within the deadline.
  explicit KubesimProcess(KubesimOptions opts = {});
  ~KubesimProcess();
  KubesimProcess(const KubesimProcess&) = delete;
  KubesimProcess& operator=(const KubesimProcess&) = delete;

  // kubesim's state: ca.crt, token, client.crt, kubeconfig, kubeconfig-token, ...
  const std::string& dir() const { return state_; }
  std::string kubeconfig() const { return state_ + "/kubeconfig"; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // What the simulator printed (standard output and error).
  std::string ReadLog() const;

  // kubectl with --kubeconfig (default: the client-certificate one), a fresh cache dir and
  // a request timeout.
  CommandResult Kubectl(const std::vector<std::string>& args,
                        const std::string& kubeconfig = "") const;
  // The same with the arguments split at spaces; returns standard output then standard
  // error and sets *exit_code.
  std::string Kubectl(const std::string& args, int* exit_code) const;

  // Writes a file (a manifest, say) into this simulator's scratch directory; returns its path.
  std::string WriteFile(const std::string& name, const std::string& text) const;

 private:
  std::string root_, state_;
  pid_t pid_ = -1;
  int port_ = 0;
  mutable std::atomic<int> runs_{0};
};

}  // namespace testing_support

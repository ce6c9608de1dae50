// Runs a private kubesim (the Kubernetes API simulator) for one test or suite: its own
// state directory, port 0, the demo fixtures unless told otherwise. Stopped when
// destroyed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

struct KubesimOptions {
  bool demo_fixtures = true;
  std::vector<std::string> args{};  // extra flags, e.g. {"--no-batch-v1beta1"}
};

class KubesimProcess {
 public:
  explicit KubesimProcess(KubesimOptions opts = {});
  ~KubesimProcess();
  KubesimProcess(const KubesimProcess&) = delete;
  KubesimProcess& operator=(const KubesimProcess&) = delete;

  const std::string& dir() const { return dir_; }
  std::string kubeconfig() const { return dir_ + "/kubeconfig"; }
  int port() const { return port_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string ReadLog() const;

  // Runs kubectl against this kubesim (fresh cache dir, --request-timeout); returns its
  // combined output and sets *exit_code.
  std::string Kubectl(const std::string& args, int* exit_code = nullptr) const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testing_support

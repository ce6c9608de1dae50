// Starts a private kubesim (port 0, temp state dir, demo fixtures) for one test and runs
// /usr/bin/kubectl against it with a fresh cache dir and a time limit.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kubesim_test {

struct CommandResult {
  int exit_code = -1;
  std::string out, err;
};

// Runs argv[0] with the arguments; output captured through files; killed after `timeout_s`.
CommandResult RunCommand(const std::vector<std::string>& argv, int timeout_s = 60);

class Kubesim {
 public:
  // Extra command-line arguments follow the defaults; throws std::runtime_error when the
  // simulator does not come up within the deadline.
  explicit Kubesim(std::vector<std::string> extra_args = {}, bool demo_fixtures = true);
  ~Kubesim();
  Kubesim(const Kubesim&) = delete;
  Kubesim& operator=(const Kubesim&) = delete;

  const std::string& dir() const { return dir_; }          // temp root
  const std::string& state_dir() const { return state_; }  // ca.crt, token, kubeconfig, ...
  int port() const { return port_; }
  // kubectl with --kubeconfig (default: the client-certificate one) and a fresh cache dir.
  CommandResult Kubectl(const std::vector<std::string>& args, const std::string& kubeconfig = "");
  std::string WriteFile(const std::string& name, const std::string& text) const;

 private:
  std::string dir_, state_;
  pid_t pid_ = -1;
  int port_ = 0;
  int runs_ = 0;
};

std::string Binary();

}  // namespace kubesim_test

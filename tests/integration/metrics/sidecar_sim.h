// A private kubesim whose metrics sidecar a test takes down and brings back (a fault rule
// on the proxy path, in a fault file kubesim re-reads) and whose request counts it reads
// (GET /debug/sidecar through the real kubectl).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "json/value.h"
#include "support/kubesim_process.h"
#include "support/server_fixture.h"

namespace metrics_testing {

using namespace std::chrono_literals;

inline constexpr const char* kProxy =
    "/api/v1/namespaces/kube-system/services/quillmark-metrics-scraper/proxy";
// What an API server answers for a service without ready endpoints.
inline constexpr const char* kDownMessage =
    "no endpoints available for service \"quillmark-metrics-scraper\"";

// Waits for `cond` up to `limit`; false when it never held.
inline bool WaitFor(const std::function<bool()>& cond, std::chrono::seconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class SidecarSim {
 public:
  explicit SidecarSim(bool down_at_start, std::vector<std::string> args = {})
      : faults_(testing_support::MakeTempDir("sidecar") + "/faults") {
    Write(down_at_start);
    args.insert(args.end(), {"--faults", faults_});
    sim_ = std::make_unique<testing_support::KubesimProcess>(
        testing_support::KubesimOptions{.args = args});
  }

  testing_support::KubesimProcess& sim() { return *sim_; }
  void Down() { Write(true); }
  void Up() { Write(false); }

  // {"healthz":n,"podList":n,"node":n,"requests":[...]}
  json::Value Counts() const {
    testing_support::CommandResult r = sim_->Kubectl({"get", "--raw", "/debug/sidecar"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::Parse(r.out);
  }
  int64_t Count(const char* what) const { return Counts().Find(what)->as_int(); }
  void ResetCounts() const {
    testing_support::CommandResult r = sim_->Kubectl({"delete", "--raw", "/debug/sidecar"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }

 private:
  void Write(bool down) {
    std::ofstream f(faults_, std::ios::trunc);
    if (down) {
      f << "GET " << kProxy << "/** 503 ServiceUnavailable " << kDownMessage << "\n";
    } else {
      f << "# the sidecar is up\n";
    }
  }

  std::string faults_;
  std::unique_ptr<testing_support::KubesimProcess> sim_;
};

}  // namespace metrics_testing

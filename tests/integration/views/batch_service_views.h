// The fixture of the job, cron job and service views: a private kubesim holding the small
// cluster of batch_service_fixtures/ (its own, so that the golden answers do not move when
// the demo cluster grows), the real server in front of it, and fault rules kubesim re-reads
// on every request.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/kubesim_process.h"
#include "support/server_fixture.h"
#include "support/services.h"
#include "util/file.h"

namespace batch_service_views {

using testing_support::HttpClient;
using testing_support::KubesimProcess;
using testing_support::ServerOptions;
using testing_support::ServerProcess;

inline const std::string kHere = std::string(BINNACLE_SOURCE_ROOT) + "/tests/integration/views";

// The objectMeta names of a list's items, in order.
inline std::vector<std::string> Names(const json::Value* items) {
  std::vector<std::string> out;
  if (!items || !items->is_array()) return out;
  for (const json::Value& item : items->as_array()) {
    out.push_back(item.Find("objectMeta")->GetString("name"));
  }
  return out;
}

class Views : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    faults_ = testing_support::MakeTempDir("batch-views") + "/faults";
    std::ofstream(faults_) << "";
    kubesim_ = new KubesimProcess(
        {.demo_fixtures = false,
         .args = {"--fixtures", kHere + "/batch_service_fixtures", "--faults", faults_}});
    server_ =
        new ServerProcess(ServerOptions{.conf = {{"kubeconfig_file", kubesim_->kubeconfig()}}});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete kubesim_;
    kubesim_ = nullptr;
  }
  void SetUp() override { client_ = std::make_unique<HttpClient>(server_->AdminClient()); }
  void TearDown() override { SetFaults(""); }

  static void SetFaults(const std::string& rules) { std::ofstream(faults_) << rules; }

  json::Value Get(const std::string& path) { return client_->Get(path).Json(); }
  static int64_t Code(const json::Value& v) { return v.Find("code")->as_int(); }
  static const json::Value& Data(const json::Value& v) { return *v.Find("data"); }
  static int64_t Total(const json::Value& v) {
    return Data(v).Find("listMeta")->Find("totalItems")->as_int();
  }

  // The answer's body must equal the golden file, byte for byte.
  void ExpectGolden(const std::string& path, const std::string& golden) {
    std::string body = client_->Get(path).body;
    std::string want = util::ReadFile(kHere + "/golden/" + golden);
    EXPECT_EQ(body, want) << "GET " << path << " differs from golden/" << golden;
  }

  // The newest audit record: module and operation.
  static std::string LastAudit() {
    return testing_support::RunSql(
        server_->database(),
        "SELECT CONCAT(module, ' ', operation) FROM system_log ORDER BY id DESC LIMIT 1");
  }
  static std::string AuditCount() {
    return testing_support::RunSql(server_->database(), "SELECT COUNT(*) FROM system_log");
  }

  static inline std::string faults_;
  static inline KubesimProcess* kubesim_ = nullptr;
  static inline ServerProcess* server_ = nullptr;
  std::unique_ptr<HttpClient> client_;
};

}  // namespace batch_service_views

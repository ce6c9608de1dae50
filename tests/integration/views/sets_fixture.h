// The suite behind the namespace, daemon set and stateful set view tests: a private kubesim
// holding fixtures_sets/cluster.yaml (and a fault file re-read on every request), the real
// server in front of it, and helpers to read answers, golden files and the audit log.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/kubesim_process.h"
#include "support/server_fixture.h"
#include "support/services.h"
#include "util/file.h"

namespace sets_views {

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

class SetsViews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    faults_ = testing_support::MakeTempDir("sets-views") + "/faults";
    std::ofstream(faults_) << "";
    kubesim_ = new testing_support::KubesimProcess(
        {.demo_fixtures = false,
         .args = {"--fixtures", kHere + "/fixtures_sets", "--faults", faults_}});
    server_ = new testing_support::ServerProcess(
        testing_support::ServerOptions{.conf = {{"kubeconfig_file", kubesim_->kubeconfig()}}});
  }
  static void TearDownTestSuite() {
    delete server_;
    delete kubesim_;
    server_ = nullptr;
    kubesim_ = nullptr;
  }
  void SetUp() override {
    client_ = std::make_unique<testing_support::HttpClient>(server_->AdminClient());
  }
  void TearDown() override { SetFaults(""); }

  // kubesim re-reads its fault file on every request.
  static void SetFaults(const std::string& rules) { std::ofstream(faults_) << rules; }

  json::Value Get(const std::string& path) { return client_->Get(path).Json(); }
  static int64_t Code(const json::Value& v) { return v.Find("code")->as_int(); }
  static const json::Value& Data(const json::Value& v) { return *v.Find("data"); }
  static int64_t Total(const json::Value& data) {
    return data.Find("listMeta")->Find("totalItems")->as_int();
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

  // The items of `kubectl get <resource> -A -o json` (or of one namespace).
  static json::Value::Array KubectlItems(const std::string& resource, const std::string& ns = "") {
    std::vector<std::string> args = {"get", resource, "-o", "json"};
    if (ns.empty()) {
      args.push_back("-A");
    } else {
      args.insert(args.end(), {"-n", ns});
    }
    testing_support::CommandResult r = kubesim_->Kubectl(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::Parse(r.out).Find("items")->as_array();
  }

  // The entry every failed view answers: code 400, no data, the error's text.
  static void ExpectError(const json::Value& r, const std::string& message) {
    EXPECT_EQ(Code(r), 400) << r.Dump();
    EXPECT_TRUE(Data(r).is_null());
    EXPECT_EQ(r.GetString("message"), message);
  }

  static inline std::string faults_;
  static inline testing_support::KubesimProcess* kubesim_ = nullptr;
  static inline testing_support::ServerProcess* server_ = nullptr;
  std::unique_ptr<testing_support::HttpClient> client_;
};

}  // namespace sets_views

// The setting of the resource view tests: a private kubesim holding a fixture cluster (and a
// fault file it re-reads on every request), the real server in front of it, and the checks
// those tests share: answers against golden files, the newest audit record.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "json/value.h"
#include "support/http_client.h"
#include "support/kubesim_process.h"
#include "support/server_fixture.h"

namespace testing_support {

struct ViewClusterOptions {
  // kubesim's fixtures (a file or folder); empty: its demo cluster.
  std::string fixtures{};
  // SQL run in the server's database once the server is up (stored records a view merges in).
  std::string setup_sql{};
};

// The simulator and the server, stopped when destroyed. Throws std::runtime_error when
// either does not come up.
class ViewCluster {
 public:
  explicit ViewCluster(const ViewClusterOptions& opts);
  ViewCluster(const ViewCluster&) = delete;
  ViewCluster& operator=(const ViewCluster&) = delete;

  KubesimProcess& kubesim() const { return *kubesim_; }
  ServerProcess& server() const { return *server_; }

  // Replaces the fault rules; kubesim reads them again on its next request.
  void SetFaults(const std::string& rules) const;
  // The newest audit record: "module operation\n".
  std::string LastAudit() const;

 private:
  std::string faults_;
  std::unique_ptr<KubesimProcess> kubesim_;
  std::unique_ptr<ServerProcess> server_;  // declared last: stopped before the cluster it reads
};

// Success when GET `path` answers exactly the bytes of the file `golden_path`.
::testing::AssertionResult AnswersGolden(HttpClient& client, const std::string& path,
                                         const std::string& golden_path);

// The objectMeta names of a list's items, in order (none when `items` is no array).
std::vector<std::string> ListedNames(const json::Value* items);

// A suite over one ViewCluster: a suite's SetUpTestSuite calls Start with its cluster; each
// test gets an admin client and leaves no fault rule behind.
class ViewTest : public ::testing::Test {
 protected:
  static void Start(const ViewClusterOptions& opts);
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  static void SetFaults(const std::string& rules) { cluster_->SetFaults(rules); }
  static std::string LastAudit() { return cluster_->LastAudit(); }

  json::Value Get(const std::string& path) { return client_->Get(path).Json(); }
  static int64_t Code(const json::Value& v) { return v.Find("code")->as_int(); }
  static const json::Value& Data(const json::Value& v) { return *v.Find("data"); }

  static inline std::unique_ptr<ViewCluster> cluster_;
  // The cluster's parts, for the tests' own requests and kubectl runs.
  static inline KubesimProcess* kubesim_ = nullptr;
  static inline ServerProcess* server_ = nullptr;
  std::unique_ptr<HttpClient> client_;
};

}  // namespace testing_support

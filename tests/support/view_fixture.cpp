/*
 * Joins a simulator and a server into one cluster that a whole test suite shares. ViewCluster
 * starts the simulator first, because the server's configuration needs its kubeconfig. ViewTest
 * keeps the cluster in static members, while each test gets its own logged-in client and has the
 * fault rules cleared afterwards.
 */
#include "support/view_fixture.h"

#include <fstream>

#include "support/services.h"
#include "util/file.h"

namespace testing_support {

ViewCluster::ViewCluster(const ViewClusterOptions& opts) {
  faults_ = MakeTempDir("views") + "/faults";
  std::ofstream(faults_) << "";
  KubesimOptions k{.demo_fixtures = opts.fixtures.empty(), .args = {"--faults", faults_}};
  // demo_fixtures is already false in this case, so the simulator receives just this one
  // --fixtures flag.
  if (!opts.fixtures.empty()) k.args.insert(k.args.begin(), {"--fixtures", opts.fixtures});
  kubesim_ = std::make_unique<KubesimProcess>(k);
  server_ = std::make_unique<ServerProcess>(
      ServerOptions{.conf = {{"kubeconfig_file", kubesim_->kubeconfig()}}});
  // Runs after the server's constructor, which creates the database and waits for the server to
  // listen.
  if (!opts.setup_sql.empty()) RunSql(server_->database(), opts.setup_sql);
}

void ViewCluster::SetFaults(const std::string& rules) const { std::ofstream(faults_) << rules; }

std::string ViewCluster::LastAudit() const {
  return RunSql(server_->database(),
                "SELECT CONCAT(module, ' ', operation) FROM system_log ORDER BY id DESC LIMIT 1");
}

::testing::AssertionResult AnswersGolden(HttpClient& client, const std::string& path,
                                         const std::string& golden_path) {
  // Only the body is compared, byte for byte; the HTTP status plays no part.
  const std::string body = client.Get(path).body;
  const std::string want = util::ReadFile(golden_path);
  if (body == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "GET " << path << " differs from " << golden_path
                                       << "\n got: " << body << "\nwant: " << want;
}

void ViewTest::Start(const ViewClusterOptions& opts) {
  cluster_ = std::make_unique<ViewCluster>(opts);
  kubesim_ = &cluster_->kubesim();
  server_ = &cluster_->server();
}

void ViewTest::TearDownTestSuite() {
  // These point into the cluster, so they are cleared before it is destroyed.
  kubesim_ = nullptr;
  server_ = nullptr;
  cluster_.reset();
}

void ViewTest::SetUp() { client_ = std::make_unique<HttpClient>(server_->AdminClient()); }

void ViewTest::TearDown() { SetFaults(""); }

// Null or a non-array gives an empty list; otherwise each item must have an objectMeta.
std::vector<std::string> ListedNames(const json::Value* items) {
  std::vector<std::string> out;
  if (!items || !items->is_array()) return out;
  for (const json::Value& item : items->as_array()) {
    out.push_back(item.Find("objectMeta")->GetString("name"));
  }
  return out;
}

}  // namespace testing_support

// List fetching and the event functions against a private kubesim holding the demo
// cluster: namespace narrowing (which path is asked is shown by a fault on the other one),
// read counts, failures delivered as an empty list and an error, cron jobs on servers with
// and without batch/v1beta1, the node and namespace events.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "kube/config.h"
#include "resource/common/resource_channels.h"
#include "resource/event/event.h"
#include "resource/pod/pod_containers.h"
#include "support/kubesim_process.h"
#include "support/server_fixture.h"

namespace {

using testing_support::KubesimProcess;

std::set<std::string> Namespaces(const kube::PodList& pods) {
  std::set<std::string> out;
  for (const kube::Pod& p : pods.items) out.insert(p.metadata.namespace_);
  return out;
}

class ListFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    faults_ = testing_support::MakeTempDir("fetch") + "/faults";
    std::ofstream(faults_) << "";
    sim_ = std::make_unique<KubesimProcess>(
        testing_support::KubesimOptions{.args = {"--faults", faults_}});
  }
  static void TearDownTestSuite() { sim_.reset(); }
  void TearDown() override { std::ofstream(faults_) << ""; }

  static kube::Client Client(const KubesimProcess& sim) {
    return kube::Client(kube::LoadKubeconfig(sim.kubeconfig()));
  }

  static std::string faults_;
  static std::unique_ptr<KubesimProcess> sim_;
};
std::string ListFetch::faults_;
std::unique_ptr<KubesimProcess> ListFetch::sim_;

TEST_F(ListFetch, OneNamespaceIsAskedOfTheServerSeveralAreListedWholeThenKept) {
  // Listing across all namespaces fails: only the one-namespace query still answers.
  std::ofstream(faults_) << "GET /api/v1/pods 500 InternalError all namespaces asked\n";
  kube::Client client = Client(*sim_);
  struct Case {
    std::vector<std::string> namespaces;
    std::set<std::string> kept;
    bool all_namespaces_asked;
  };
  const Case cases[] = {
      {{"demo"}, {"demo"}, false},
      {{"demo", "monitoring"}, {"demo", "monitoring"}, true},
      {{}, {}, true},
  };
  for (const Case& c : cases) {
    resource::PodListChannel ch = resource::GetPodListChannelWithOptions(
        client, dataselect::NewNamespaceQuery(c.namespaces), {}, 1);
    std::shared_ptr<kube::PodList> pods = ch.List();
    std::exception_ptr error = ch.Error();
    EXPECT_EQ(error != nullptr, c.all_namespaces_asked) << c.namespaces.size();
    if (error) {
      EXPECT_TRUE(pods->items.empty());
    } else {
      EXPECT_EQ(Namespaces(*pods), c.kept);
    }
  }
  std::ofstream(faults_) << "";
  resource::PodListChannel two = resource::GetPodListChannelWithOptions(
      client, dataselect::NewNamespaceQuery({"demo", "monitoring"}), {}, 1);
  EXPECT_EQ(Namespaces(*two.List()), (std::set<std::string>{"demo", "monitoring"}));
  EXPECT_EQ(two.Error(), nullptr);
}

TEST_F(ListFetch, EachReaderOfTheReadCountTakesTheSameListAndError) {
  std::ofstream(faults_)
      << "GET /api/v1/namespaces/demo/events 403 Forbidden events is forbidden\n";
  kube::Client client = Client(*sim_);
  resource::EventListChannel ch = resource::GetEventListChannelWithOptions(
      client, dataselect::NewNamespaceQuery({"demo"}), kube::ListEverything(), 2);
  auto first = ch.List();
  std::exception_ptr first_error = ch.Error();
  auto second = ch.List();
  std::exception_ptr second_error = ch.Error();
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first->items.empty());
  ASSERT_TRUE(first_error);
  EXPECT_EQ(first_error, second_error);
  resource::NonCriticalErrors errors;
  resource::EventListChannel again = resource::GetEventListChannelWithOptions(
      client, dataselect::NewNamespaceQuery({"demo"}), kube::ListEverything(), 1);
  EXPECT_NO_THROW(resource::ReadList(again, errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code(), 403);
}

TEST_F(ListFetch, CronJobsOfServersWithAndWithoutBatchV1beta1) {
  KubesimProcess newer({.args = {"--no-batch-v1beta1"}});
  for (const KubesimProcess* sim : {sim_.get(), &newer}) {
    kube::Client client = Client(*sim);
    resource::CronJobListChannel ch = resource::GetCronJobListChannel(client, {}, 1);
    auto jobs = ch.List();
    EXPECT_EQ(ch.Error(), nullptr);
    ASSERT_EQ(jobs->items.size(), 1u);
    EXPECT_EQ(jobs->items[0].metadata.name, "nightly-backup");
  }
}

TEST_F(ListFetch, NodeEventsAndNamespaceEvents) {
  kube::Client client = Client(*sim_);
  dataselect::DataSelectQuery all;
  resource::EventList node = resource::GetNodeEvents(client, all, "worker-2");
  ASSERT_EQ(node.events.size(), 1u);
  EXPECT_EQ(node.events[0].reason, "NodeReady");
  EXPECT_FALSE(node.errors.has_value());
  resource::EventList quiet = resource::GetNodeEvents(client, all, "worker-1");
  EXPECT_EQ(quiet.list_meta.total_items, 0);
  EXPECT_TRUE(quiet.events.empty());
  try {
    resource::GetNodeEvents(client, all, "nowhere");
    ADD_FAILURE() << "no error for a missing node";
  } catch (const kube::StatusError& e) {
    EXPECT_EQ(e.message(), "nodes \"nowhere\" not found");
  }
  resource::EventList monitoring = resource::GetNamespaceEvents(client, all, "kube-system");
  EXPECT_EQ(monitoring.list_meta.total_items, 0);
  resource::EventList demo = resource::GetNamespaceEvents(client, all, "demo");
  EXPECT_GT(demo.list_meta.total_items, 5);
  for (const resource::Event& e : demo.events) EXPECT_FALSE(e.type.empty()) << e.reason;
}

TEST_F(ListFetch, PodContainersAreTheContainersWithoutInitContainers) {
  kube::Client client = Client(*sim_);
  EXPECT_EQ(resource::GetPodContainers(client, "demo", "api-5f6c8d7b9a-h7v2n").containers,
            (std::vector<std::string>{"api"}));
  try {
    resource::GetPodContainers(client, "demo", "nope");
    ADD_FAILURE() << "no error for a missing pod";
  } catch (const kube::StatusError& e) {
    EXPECT_EQ(e.code(), 404);
    EXPECT_EQ(e.message(), "pods \"nope\" not found");
  }
}

}  // namespace

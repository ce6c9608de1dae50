// Every view answer whose bytes are the contract (key order, null, [] and absent members),
// compared with its golden file: one row per request, run against the fixture cluster the
// row names.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "integration/views/view_clusters.h"

namespace {

// Runs a table of requests and compares each answer byte for byte with a stored file. The table is
// grouped by fixture cluster, and a group is one test parameter: the test starts that cluster,
// then sends the group's requests to its server one after another. A new answer under contract
// needs a row in the group of the cluster that holds its objects, and its golden file.
struct Row {
  const char* path;
  const char* golden;  // file under golden/
};

// The cluster is held as a function and not as ready options, so that they are built when the test
// runs and not while the static table is being initialised.
struct ClusterRows {
  const char* name;
  testing_support::ViewClusterOptions (*cluster)();
  std::vector<Row> rows;
};

const ClusterRows kGolden[] = {
    {"Deployments",
     view_clusters::Deployments,
     {
         {"/v1/deployment", "deployment_list.json"},
         {"/v1/deployment/ns1/alpha", "deployment_detail.json"},
         {"/v1/deployment/ns1/alpha/pod?itemsPerPage=1&page=2&sortBy=a,name",
          "deployment_pods.json"},
         {"/v1/deployment/ns1/alpha/event?sortBy=d,firstSeen", "deployment_events.json"},
     }},
    {"Sets",
     view_clusters::Sets,
     {
         {"/v1/namespace", "namespace_list.json"},
         {"/v1/namespace/ns1", "namespace_detail.json"},
         {"/v1/daemonset", "daemonset_list.json"},
         {"/v1/daemonset/ns1/agent", "daemonset_detail.json"},
         {"/v1/statefulset", "statefulset_list.json"},
         {"/v1/statefulset/ns1/db", "statefulset_detail.json"},
     }},
    {"BatchServices",
     view_clusters::BatchServices,
     {
         {"/v1/job/jobs", "job_list.json"},
         {"/v1/job/jobs/runner", "job_detail.json"},
         {"/v1/cronjob", "cronjob_list.json"},
         {"/v1/cronjob/jobs/tick", "cronjob_detail.json"},
         {"/v1/service/svc", "service_list.json"},
         {"/v1/service/svc/web", "service_detail.json"},
     }},
    {"Storage",
     view_clusters::Storage,
     {
         {"/v1/configmap", "configmap_list.json"},
         {"/v1/configmap/shop/app-config", "configmap_detail.json"},
         {"/v1/secret/shop?sortBy=a,name", "secret_list.json"},
         {"/v1/secret/shop/db-pass", "secret_detail.json"},
         {"/v1/persistentvolume?sortBy=a,name", "persistentvolume_list.json"},
         {"/v1/persistentvolume/pv-released", "persistentvolume_detail.json"},
     }},
    {"Nodes",
     view_clusters::Nodes,
     {
         {"/v1/node", "node_list.json"},
         {"/v1/node/alpha", "node_detail.json"},
     }},
};

// The cluster's name stands for the row set in test names and messages.
void PrintTo(const ClusterRows& rows, std::ostream* os) { *os << rows.name; }

class GoldenViews : public ::testing::TestWithParam<ClusterRows> {};

TEST_P(GoldenViews, AnswersAreTheGoldenBytes) {
  // One cluster serves all rows of the group and lives until the test ends. The client is declared
  // after it and so is destroyed before the server it talks to.
  testing_support::ViewCluster cluster(GetParam().cluster());
  testing_support::HttpClient client = cluster.server().AdminClient();
  for (const Row& row : GetParam().rows) {
    // An EXPECT, so that one differing answer does not hide the rows after it.
    EXPECT_TRUE(
        testing_support::AnswersGolden(client, row.path, view_clusters::Golden(row.golden)));
  }
}

// The prefix is left empty, and the cluster's name ends the test's name, as in
// GoldenViews.AnswersAreTheGoldenBytes/Sets. GoogleTest requires these names to be unique and made
// of letters, digits and underscores, which binds the names in the table.
INSTANTIATE_TEST_SUITE_P(, GoldenViews, ::testing::ValuesIn(kGolden),
                         [](const ::testing::TestParamInfo<ClusterRows>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

// The fixture clusters of the view tests, each named once: the suites of a kind and the
// golden answers run against the same cluster.
#pragma once

#include <string>

#include "support/view_fixture.h"

namespace view_clusters {

inline const std::string kHere = std::string(BINNACLE_SOURCE_ROOT) + "/tests/integration/views";

inline std::string Golden(const std::string& file) { return kHere + "/golden/" + file; }

// Deployments with their replica sets, pods and events.
inline testing_support::ViewClusterOptions Deployments() {
  return {.fixtures = kHere + "/fixtures"};
}

// Namespaces with quotas and limit ranges, daemon sets, stateful sets.
inline testing_support::ViewClusterOptions Sets() { return {.fixtures = kHere + "/fixtures_sets"}; }

// Jobs, cron jobs, services and endpoints.
inline testing_support::ViewClusterOptions BatchServices() {
  return {.fixtures = kHere + "/batch_service_fixtures"};
}

// Config maps, secrets, persistent volumes.
inline testing_support::ViewClusterOptions Storage() {
  return {.fixtures = kHere + "/fixtures/storage"};
}

// Three nodes, with OS versions stored in the server's database: two records of alpha (the
// later one counts) and one whose host name differs in case.
inline testing_support::ViewClusterOptions Nodes() {
  return {.fixtures = kHere + "/node_fixtures",
          .setup_sql =
              "INSERT INTO node (created_at, updated_at, hostname, ip, user, password, port, "
              "rpm_ostree_version) VALUES "
              "(NOW(), NOW(), 'alpha', '10.1.0.1', 'core', 'pw', 22, '39.20250101.0'), "
              "(NOW(), NOW(), 'BETA', '10.1.0.2', 'core', 'pw', 22, '39.20241201.0'), "
              "(NOW(), NOW(), 'alpha', '10.1.0.1', 'core', 'pw', 22, '39.20250115.0')"};
}

}  // namespace view_clusters

// The fixture of the job, cron job and service views: a private kubesim holding the small
// cluster of batch_service_fixtures/ (its own, so that the answers do not move when the demo
// cluster grows), the real server in front of it, and fault rules kubesim re-reads on every
// request.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/views/view_clusters.h"
#include "support/services.h"

namespace batch_service_views {

using testing_support::HttpClient;
using testing_support::KubesimProcess;
using testing_support::ListedNames;
using testing_support::ServerOptions;
using testing_support::ServerProcess;

class Views : public testing_support::ViewTest {
 protected:
  static void SetUpTestSuite() { Start(view_clusters::BatchServices()); }

  static int64_t Total(const json::Value& v) {
    return Data(v).Find("listMeta")->Find("totalItems")->as_int();
  }
  static std::string AuditCount() {
    return testing_support::RunSql(server_->database(), "SELECT COUNT(*) FROM system_log");
  }
};

}  // namespace batch_service_views

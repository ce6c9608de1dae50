// The suite behind the namespace, daemon set and stateful set view tests: a private kubesim
// holding fixtures_sets/cluster.yaml (and a fault file re-read on every request), the real
// server in front of it, and helpers to read answers, kubectl's lists and the audit log.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "integration/views/view_clusters.h"

namespace sets_views {

using testing_support::ListedNames;

class SetsViews : public testing_support::ViewTest {
 protected:
  static void SetUpTestSuite() { Start(view_clusters::Sets()); }

  static int64_t Total(const json::Value& data) {
    return data.Find("listMeta")->Find("totalItems")->as_int();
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
};

}  // namespace sets_views

// The stored OS versions in the order their readers rely on, against a test database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/db/db_fixture.h"
#include "models/node.h"

namespace binnacle_test {
namespace {

class StoredVersionsTest : public DbTest {};

// Readers let the later record of a host name win, but the records came back in the
// table's own order: InnoDB happens to keep id order, a MyISAM table (as older
// installations have) keeps the order of insertion.
TEST_F(StoredVersionsTest, RecordsAreReadInIdOrder) {
  Sql("ALTER TABLE node ENGINE = MyISAM");
  Sql("INSERT INTO node (id, created_at, updated_at, hostname, ip, user, password, port, "
      "rpm_ostree_version) VALUES "
      "(30, NOW(), NOW(), 'alpha', '', '', '', 0, 'newest'), "
      "(20, NOW(), NOW(), 'alpha', '', '', '', 0, 'older'), "
      "(10, NOW(), NOW(), 'beta', '', '', '', 0, 'beta-only')");
  ASSERT_EQ(Sql("SELECT id, rpm_ostree_version FROM node"),
            "30\tnewest\n20\tolder\n10\tbeta-only\n")
      << "the table's own order";
  std::vector<std::string> seen;
  for (const models::Node& n : models::Node::GetAll(pool())) {
    seen.push_back(std::to_string(n.Id) + " " + n.HostName + " " + n.RpmOstreeVersion);
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"10 beta beta-only", "20 alpha older", "30 alpha newest"}));
}

}  // namespace
}  // namespace binnacle_test

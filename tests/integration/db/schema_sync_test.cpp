// Table synchronisation against MariaDB: the stored format (names, types, NULL, defaults)
// and the upgrade of a database made by an older server.
#include <gtest/gtest.h>

#include "db_fixture.h"
#include "models/user.h"
#include "util/text.h"

namespace binnacle_test {
namespace {

// Checks what db::SyncTables leaves in a real MariaDB database. The tests read the schema back
// through information_schema as tab-separated text and compare it with literal rows, so a changed
// type, nullability or default shows up as a text difference. They also read what the sync prints:
// the fixture's sync_output_ for the first creation, and a fresh stdout capture for later runs on
// the same pool. The remaining cases cover upgrading an older table in place and a server that
// cannot be reached.
class SchemaSyncTest : public DbTest {
 protected:
  std::string Describe(const std::string& table) {
    // MariaDB reports a nullable column's implicit default as the text NULL and a missing default
    // as a real SQL NULL, so IFNULL turns only the latter into "none". String defaults keep their
    // quotes, which is why an empty one reads as ''. Ordering by ordinal_position makes column
    // order part of the comparison.
    return Sql(
        "SELECT column_name, column_type, is_nullable, IFNULL(column_default, 'none'), "
        "extra, column_key FROM information_schema.columns WHERE table_schema = "
        "DATABASE() AND table_name = '" +
        table + "' ORDER BY ordinal_position");
  }
};

TEST_F(SchemaSyncTest, CreatesTheFiveTablesInTheStoredFormat) {
  // The five, and the audit log's running counts.
  EXPECT_EQ(Sql("SELECT table_name FROM information_schema.tables WHERE table_schema = "
                "DATABASE() ORDER BY table_name"),
            "bmc_info\ncluster\nnode\nsystem_log\nsystem_log_tally\nuser\n");
  EXPECT_EQ(Describe("user"),
            "id\tint(11)\tNO\tnone\tauto_increment\tPRI\n"
            "created_at\tdatetime\tYES\tNULL\t\t\n"
            "updated_at\tdatetime\tYES\tNULL\t\t\n"
            "username\tvarchar(255)\tNO\t''\t\t\n"
            "password\tvarchar(255)\tNO\t''\t\t\n"
            "gender\tint(11)\tNO\t0\t\t\n"
            "mobile\tvarchar(255)\tNO\t''\t\t\n"
            "email\tvarchar(255)\tNO\t''\t\t\n"
            "description\tvarchar(255)\tNO\t''\t\t\n"
            "status\tint(11)\tNO\t0\t\t\n");
  // MUL marks the leading column of a non-unique index; the four here must match the four rows of
  // the index query at the end of this test.
  EXPECT_EQ(Describe("system_log"),
            "id\tint(11)\tNO\tnone\tauto_increment\tPRI\n"
            "created_at\tdatetime\tYES\tNULL\t\tMUL\n"
            "updated_at\tdatetime\tYES\tNULL\t\t\n"
            "name\tvarchar(255)\tNO\t''\t\tMUL\n"
            "module\tvarchar(255)\tNO\t''\t\tMUL\n"
            "operation\tvarchar(255)\tNO\t''\t\tMUL\n"
            "agent_ip\tvarchar(255)\tYES\tNULL\t\t\n"
            "browser\tvarchar(255)\tYES\tNULL\t\t\n");
  EXPECT_EQ(Describe("node"),
            "id\tint(11)\tNO\tnone\tauto_increment\tPRI\n"
            "created_at\tdatetime\tYES\tNULL\t\t\n"
            "updated_at\tdatetime\tYES\tNULL\t\t\n"
            "hostname\tvarchar(255)\tNO\t''\t\t\n"
            "ip\tvarchar(255)\tNO\t''\t\t\n"
            "user\tvarchar(255)\tNO\t''\t\t\n"
            "password\tvarchar(255)\tNO\t''\t\t\n"
            "port\tint(11)\tNO\t0\t\t\n"
            "rpm_ostree_version\tvarchar(255)\tYES\tNULL\t\t\n");
  EXPECT_EQ(Describe("bmc_info"),
            "id\tint(11)\tNO\tnone\tauto_increment\tPRI\n"
            "created_at\tdatetime\tYES\tNULL\t\t\n"
            "updated_at\tdatetime\tYES\tNULL\t\t\n"
            "nodename\tvarchar(255)\tNO\t''\t\t\n"
            "bmcip\tvarchar(255)\tNO\t''\t\t\n"
            "bmcname\tvarchar(255)\tNO\t''\t\t\n"
            "bmcpasswd\tvarchar(255)\tNO\t''\t\t\n");
  // This wide table is checked by selected fragments instead of one full literal. Their order is
  // not tested, and a column outside the list is covered only by the count below.
  std::string cluster = Describe("cluster");
  for (const char* line :
       {"id\tint(11)\tNO\tnone\tauto_increment\tPRI\n", "cluster_name\tvarchar(255)\tNO\t''",
        "k8s_version\tvarchar(255)\tNO\t''", "created_at\tdatetime\tNO\tnone",
        "updated_at\tdatetime\tNO\tnone", "status_status\tvarchar(255)\tNO\t''",
        "join_status\tvarchar(50)\tNO\t''", "api_url\tvarchar(1000)\tYES\tNULL",
        "token\tvarchar(1000)\tYES\tNULL", "kubeproxy_mode\tvarchar(50)\tNO\t''",
        "network_mod\tvarchar(50)\tNO\t''", "location\tvarchar(255)\tYES\tNULL",
        "port\tint(11)\tYES\tNULL", "description\tvarchar(255)\tYES\tNULL",
        "total_cpu\tdouble\tNO\t0", "total_memory\tdouble\tNO\t0"}) {
    EXPECT_NE(cluster.find(line), std::string::npos) << line << "\n" << cluster;
  }
  EXPECT_EQ(util::Split(cluster, '\n').size(), 37u);  // 36 columns and the final newline
  // No keys besides the primary ones (user names are not unique) but the audit log's
  // indexes for its searches, none unique.
  EXPECT_EQ(Sql("SELECT table_name, index_name, column_name, non_unique FROM "
                "information_schema.statistics WHERE table_schema = DATABASE() AND "
                "index_name <> 'PRIMARY' ORDER BY table_name, index_name"),
            "system_log\tsystem_log_created_at\tcreated_at\t1\n"
            "system_log\tsystem_log_module\tmodule\t1\n"
            "system_log\tsystem_log_name\tname\t1\n"
            "system_log\tsystem_log_operation\toperation\t1\n");
}

TEST_F(SchemaSyncTest, PrintsEachStatementAndIsIdempotent) {
  for (const char* table : {"bmc_info", "cluster", "system_log", "node", "user"}) {
    // These presence checks also support the order checks below: find returns npos, the largest
    // value, for a missing statement, so a missing second table would still compare as later.
    EXPECT_NE(sync_output_.find(std::string("create table `") + table + "`"), std::string::npos)
        << sync_output_;
  }
  // Registration order is the creation order.
  EXPECT_LT(sync_output_.find("create table `bmc_info`"),
            sync_output_.find("create table `cluster`"));
  EXPECT_LT(sync_output_.find("create table `node`"), sync_output_.find("create table `user`"));
  ::testing::internal::CaptureStdout();
  // The tables already match the models, so a second run must succeed and print no statement at
  // all.
  ASSERT_TRUE(db::SyncTables(pool()));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(SchemaSyncTest, OlderTableGainsMissingColumnsAndKeepsItsRows) {
  // A "user" table as an older server made it: no description or status, an extra column.
  Sql("DROP TABLE `user`");
  // The default on `legacy` lets the insert below leave it out, and gives its rows a value to
  // recognise after the upgrade.
  Sql("CREATE TABLE `user` (`id` integer AUTO_INCREMENT NOT NULL PRIMARY KEY, "
      "`created_at` datetime, `updated_at` datetime, `username` varchar(255) NOT NULL DEFAULT '', "
      "`password` varchar(255) NOT NULL DEFAULT '', `gender` integer NOT NULL DEFAULT 0, "
      "`mobile` varchar(255) NOT NULL DEFAULT '', `email` varchar(255) NOT NULL DEFAULT '', "
      "`legacy` varchar(20) NOT NULL DEFAULT 'x')");
  Sql("INSERT INTO `user` (`username`, `password`, `email`) VALUES ('old1', 'h1', 'o1@x.io'), "
      "('old2', 'h2', 'o2@x.io')");
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(db::SyncTables(pool()));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("add column `description` for table `user`"), std::string::npos) << out;
  EXPECT_NE(out.find("ALTER TABLE `user` ADD `status` integer NOT NULL DEFAULT 0"),
            std::string::npos)
      << out;
  // A column the model does not know is left alone: it is neither dropped nor mentioned in the
  // output.
  EXPECT_EQ(out.find("legacy"), std::string::npos);
  EXPECT_EQ(Sql("SELECT username, email, description, status, legacy FROM `user` ORDER BY id"),
            "old1\to1@x.io\t\t0\tx\nold2\to2@x.io\t\t0\tx\n");
  // The lookup key is set on the object first, and GetByName then fills in the rest. This shows
  // that the model can read a row written before the upgrade.
  models::User u;
  u.Username = "old2";
  u.GetByName(pool());
  EXPECT_EQ(u.Email, "o2@x.io");
  EXPECT_EQ(u.Status, 0);
}

TEST_F(SchemaSyncTest, ReportsFailureWithoutThrowing) {
  // Starting from the fixture's own options leaves the port as the only difference, so the failure
  // comes from connecting. An exception escaping SyncTables would fail the test as well.
  db::PoolOptions o = TestPoolOptions(database_);
  o.port = 1;  // nothing listens there
  Reopen(o);
  EXPECT_FALSE(db::SyncTables(pool()));
}

}  // namespace
}  // namespace binnacle_test

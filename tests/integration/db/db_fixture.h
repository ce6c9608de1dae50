// A fresh database on the test MariaDB per test, with a pool of its own and the stored
// records' tables synchronised.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/db.h"
#include "db/schema.h"
#include "models/models.h"
#include "support/services.h"

namespace binnacle_test {

inline db::PoolOptions TestPoolOptions(const std::string& database) {
  db::PoolOptions o;
  o.host = testing_support::RequireServiceEnv("MYSQL_HOST");
  o.port = std::stoi(testing_support::RequireServiceEnv("MYSQL_PORT"));
  o.user = testing_support::RequireServiceEnv("MYSQL_USER");
  o.password = testing_support::ServiceEnv("MYSQL_PASSWORD");
  o.database = database;
  o.max_idle = 4;
  o.max_open = 8;
  o.connect_timeout = std::chrono::seconds(3);
  o.read_timeout = std::chrono::seconds(10);
  o.write_timeout = std::chrono::seconds(10);
  return o;
}

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = testing_support::CreateTestDatabase();
    Reopen(TestPoolOptions(database_));
    models::RegisterAll();
    ::testing::internal::CaptureStdout();
    bool ok = db::SyncTables(pool());
    sync_output_ = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
  }
  void TearDown() override { testing_support::DropTestDatabase(database_); }

  std::string Sql(const std::string& sql) { return testing_support::RunSql(database_, sql); }
  db::Pool& pool() { return *pool_; }
  // Replaces the pool with one built from `o`.
  void Reopen(const db::PoolOptions& o) { pool_ = std::make_unique<db::Pool>(o); }

  std::string database_;
  std::string sync_output_;
  std::unique_ptr<db::Pool> pool_;
};

}  // namespace binnacle_test

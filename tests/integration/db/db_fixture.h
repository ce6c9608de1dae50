// A fresh database on the test MariaDB per test, registered as the pool "default" with
// the stored records' tables synchronised.
#pragma once

#include <gtest/gtest.h>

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
    db::InitWith(TestPoolOptions(database_));
    models::RegisterAll();
    ::testing::internal::CaptureStdout();
    bool ok = db::SyncTables();
    sync_output_ = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
  }
  void TearDown() override { testing_support::DropTestDatabase(database_); }

  std::string Sql(const std::string& sql) { return testing_support::RunSql(database_, sql); }

  std::string database_;
  std::string sync_output_;
};

}  // namespace binnacle_test

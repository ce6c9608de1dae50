// The audit log's list at the model, against MariaDB: totals and pages stay exactly what
// the table says (the mariadb client counts and pages it beside each answer) while rows
// are written between reads by this pool, by a second pool as another server process
// would, by hand, and while the running counts are damaged or rebuilt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "db_fixture.h"
#include "models/audit_tally.h"
#include "models/system_log.h"
#include "util/text.h"

namespace binnacle_test {
namespace {

// A search, and the same condition written by hand for the mariadb client. Times: the
// process reads search texts in UTC (set below), the table holds +08:00.
struct Search {
  std::string option, info, where;
};

const Search kSearches[] = {
    {"", "", "1"},
    {"name", "admin", "LOWER(name) LIKE '%admin%'"},  // several values: Admin, admin , ...
    {"name", "ZED", "LOWER(name) LIKE '%zed%'"},      // one value
    {"name", "%_", "name LIKE '%!%!_%' ESCAPE '!'"},
    {"name", "nobody", "0"},
    {"module", "bmc", "LOWER(module) LIKE '%bmc%'"},
    {"operation", "登录", "operation LIKE '%登录%'"},
    // Whole days; partial hours at both ends; within one hour; one whole hour.
    {"time", "2024-03-02 00:00:00~2024-03-04 23:59:59",
     "created_at BETWEEN '2024-03-02 08:00:00' AND '2024-03-05 07:59:59'"},
    {"time", "2024-03-01 21:17:03~2024-03-05 02:41:30",
     "created_at BETWEEN '2024-03-02 05:17:03' AND '2024-03-05 10:41:30'"},
    {"time", "2024-03-03 10:05:00~2024-03-03 10:50:59",
     "created_at BETWEEN '2024-03-03 18:05:00' AND '2024-03-03 18:50:59'"},
    {"time", "2024-03-03 10:00:00~2024-03-03 10:59:59",
     "created_at BETWEEN '2024-03-03 18:00:00' AND '2024-03-03 18:59:59'"},
    {"time", "~2024-03-03 00:00:00", "created_at <= '2024-03-03 08:00:00'"},  // no start
    {"time", "2024-03-03 00:00:00", "0"},                                     // no end
    {"time", "2024-03-04 00:00:00~2024-03-02 00:00:00", "0"},                 // reversed
};

class AuditLogTest : public DbTest {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    DbTest::SetUp();
  }

  // The mariadb client's view, in utf8mb4 whatever the locale.
  std::string Client(const std::string& sql) { return Sql("SET NAMES utf8mb4; " + sql); }

  // `n` rows by `pool`, the i-th of them named, filed and timed by its number `base + i`
  // (times spread over five days, not in id order).
  static void Write(db::Pool& pool, int base, int n) {
    static const char* kNames[] = {"admin", "Admin",   "admin ",     "sysadmin",
                                   "zed",   "50%_off", "o'brien",    "",
                                   "carol", "carol",   "Dave Admin", "erin"};
    static const char* kModules[] = {"用户", "集群", "BMC", "工作负载", "GlobalAction"};
    static const char* kOperations[] = {"用户/登录用户", "集群/集群创建", "BMC/BMC节点power on",
                                        "Deployment/获取Deployment列表", "GlobalAction/创建资源"};
    for (int i = base; i < base + n; ++i) {
      pool.Exec(
          "INSERT INTO system_log (created_at, updated_at, name, module, operation, agent_ip, "
          "browser) VALUES ('2024-03-01 00:00:00' + INTERVAL ? SECOND, NOW(), ?, ?, ?, "
          "'10.0.0.1', 'test')",
          {int64_t(i) * 7919 % (5 * 86400), std::string(kNames[i % 12]),
           std::string(kModules[i % 5]), std::string(kOperations[(i / 5) % 5])});
    }
  }

  // Every search, at its first, a middle, its last and a page past the end, with two page
  // sizes: the model's answer against the client's count and page.
  void ExpectExact(const std::string& when) {
    for (const Search& s : kSearches) {
      std::vector<std::string> all = util::Split(
          Client("SELECT id FROM system_log WHERE " + s.where + " ORDER BY id DESC"), '\n');
      all.pop_back();  // after the last newline
      int64_t total = int64_t(all.size());
      for (int64_t size : {int64_t{10}, int64_t{7}}) {
        int64_t last = std::max<int64_t>(1, (total + size - 1) / size);
        for (int64_t page : {int64_t{1}, last / 2 + 1, last - 1, last, last + 1}) {
          if (page < 1) continue;
          std::string what = when + ": " + s.option + " '" + s.info + "' page " +
                             std::to_string(page) + " of " + std::to_string(size);
          auto got = models::SystemLog::GetAll(pool(), page, size, s.option, s.info);
          EXPECT_EQ(got.Total, total) << what;
          ASSERT_TRUE(got.Items.has_value()) << what;
          std::vector<std::string> ids, want;
          for (const auto& l : *got.Items) ids.push_back(std::to_string(l.Id));
          for (int64_t i = (page - 1) * size; i < std::min(total, page * size); ++i) {
            want.push_back(all[size_t(i)]);
          }
          EXPECT_EQ(ids, want) << what;
        }
      }
    }
  }

  // The answers came from the running counts, not from counting the table.
  void ExpectTallyInStep(const std::string& when) {
    auto all = models::audit_tally::CountAll(pool());
    ASSERT_TRUE(all.has_value()) << when;
    EXPECT_EQ(std::to_string(all->total) + "\n", Client("SELECT COUNT(*) FROM system_log")) << when;
    for (int kind = 1; kind <= 5; ++kind) {
      EXPECT_EQ(Client("SELECT SUM(n) FROM system_log_tally WHERE kind = " + std::to_string(kind)),
                Client("SELECT COUNT(*) FROM system_log"))
          << when << " kind " << kind;
    }
  }
};

TEST_F(AuditLogTest, TotalsAndPagesStayExactWhoeverWrites) {
  db::Pool other(TestPoolOptions(database_));  // another server process on the database
  Write(pool(), 0, 150);
  ExpectTallyInStep("seeded");
  ExpectExact("seeded");

  struct Step {
    std::string what;
    std::function<void()> change;
  } steps[] = {
      {"rows from this pool", [&] { Write(pool(), 150, 40); }},
      {"rows from another pool", [&] { Write(other, 190, 40); }},
      {"rows and changes by hand",
       [&] {
         Client(
             "INSERT INTO system_log (created_at, updated_at, name, module, operation) VALUES "
             "('2024-03-03 18:20:00', NOW(), 'ZED', 'BMC', '用户/登录用户'), "
             "(NULL, NULL, 'zed', 'x', 'y'); "
             "UPDATE system_log SET created_at = created_at - INTERVAL 1 DAY, name = 'Admin' "
             "WHERE id % 9 = 0; "
             "UPDATE system_log SET browser = 'other' WHERE id % 4 = 0");
       }},
      {"rows deleted by hand, the newest among them",
       [&] {
         Client(
             "DELETE FROM system_log WHERE id % 7 = 3 OR id = (SELECT m FROM (SELECT "
             "MAX(id) AS m FROM system_log) AS t)");
       }},
      {"writers side by side from both pools",
       [&] {
         std::vector<std::thread> threads;
         for (int t = 0; t < 4; ++t) {
           threads.emplace_back([&, t] { Write(t % 2 ? other : pool(), 300 + 25 * t, 25); });
         }
         for (auto& th : threads) th.join();
       }},
  };
  for (const Step& s : steps) {
    s.change();
    ExpectExact(s.what);
    ExpectTallyInStep(s.what);
  }
}

TEST_F(AuditLogTest, DamagedCountsAreFoundAndRebuilt) {
  Write(pool(), 0, 120);
  struct Case {
    std::string what, damage;
  } cases[] = {
      // Rows written while the triggers were away (an operator dropped them).
      {"rows written without the triggers",
       "DROP TRIGGER system_log_tally_insert_v1; INSERT INTO system_log (created_at, name, "
       "module, operation) VALUES ('2024-03-02 10:00:00', 'zed', 'BMC', 'o')"},
      {"the table emptied and written again",
       "TRUNCATE system_log; INSERT INTO system_log (created_at, name, module, operation) "
       "VALUES ('2024-03-02 10:00:00', 'zed', 'BMC', 'o')"},
      {"the counts dropped", "DROP TABLE system_log_tally"},
      {"a count that failed in a trigger",
       "INSERT INTO system_log_tally (kind, val, slot, n, lo, hi) VALUES (9, '', 0, 1, 0, 0); "
       "UPDATE system_log_tally SET n = n + 3 WHERE kind = 1"},
  };
  for (const Case& c : cases) {
    Write(pool(), 200, 30);
    Client(c.damage);
    ExpectExact(c.what);
    ExpectTallyInStep(c.what);
  }
}

TEST_F(AuditLogTest, RebuildWhileOthersWrite) {
  db::Pool other(TestPoolOptions(database_));
  Write(pool(), 0, 200);
  // Counts made wrong on purpose and marked as behind, then rebuilt while two writers go
  // on: the rebuild must count each row once, whether it landed before or during it.
  Client(
      "UPDATE system_log_tally SET n = n + 11; INSERT INTO system_log_tally (kind, val, slot, "
      "n, lo, hi) VALUES (9, '', 0, 1, 0, 0)");
  std::vector<std::thread> writers;
  for (int t = 0; t < 2; ++t) {
    writers.emplace_back([&, t] { Write(t ? other : pool(), 1000 + 100 * t, 100); });
  }
  EXPECT_TRUE(models::audit_tally::Repair(pool()));
  for (auto& w : writers) w.join();
  ExpectTallyInStep("after the rebuild");
  ExpectExact("after the rebuild");
}

TEST_F(AuditLogTest, OlderDatabaseGainsIndexesAndCounts) {
  // The table as an older server left it: no indexes, no counts, rows in it.
  Sql("DROP TABLE system_log_tally");
  Sql("DROP TRIGGER system_log_tally_insert_v1; DROP TRIGGER system_log_tally_delete_v1; "
      "DROP TRIGGER system_log_tally_update_v1");
  Sql("ALTER TABLE system_log DROP INDEX system_log_name, DROP INDEX system_log_module, DROP "
      "INDEX system_log_operation, DROP INDEX system_log_created_at");
  Write(pool(), 0, 90);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(db::SyncTables(pool()));
  std::string out = ::testing::internal::GetCapturedStdout();
  for (const char* line :
       {"create index `system_log_name`, `system_log_module`, `system_log_operation`, "
        "`system_log_created_at` for table `system_log`",
        "create table `system_log_tally`", "create trigger `system_log_tally_insert_v1`",
        "count `system_log` into `system_log_tally`"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  ExpectTallyInStep("upgraded");
  ExpectExact("upgraded");
  // In place: a second synchronisation changes nothing.
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(db::SyncTables(pool()));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace binnacle_test

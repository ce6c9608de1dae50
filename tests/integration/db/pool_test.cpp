// The pool: limits, connection settings, and recovery after the server dropped a
// connection.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db_fixture.h"
#include "models/user.h"
#include "util/text.h"

namespace binnacle_test {
namespace {

using PoolTest = DbTest;

TEST_F(PoolTest, ConnectionsUseUtf8mb4AndPlusEight) {
  db::Row r = pool().QueryOne(
      "SELECT @@session.time_zone, @@character_set_connection, @@character_set_client");
  EXPECT_EQ(r.Text(0), "+08:00");
  EXPECT_EQ(r.Text(1), "utf8mb4");
  EXPECT_EQ(r.Text(2), "utf8mb4");
}

TEST_F(PoolTest, ServerErrorsCarryTheirText) {
  try {
    pool().Query("SELECT id FROM nope");
    FAIL();
  } catch (const db::Error& e) {
    // The text is built from the server's error number, its SQLSTATE and its message, which names
    // the table with its database.
    EXPECT_EQ(e.what(), "Error 1146 (42S02): Table '" + database_ + ".nope' doesn't exist");
  }
  // Parameters are checked against the statement.
  EXPECT_THROW(pool().Query("SELECT ?", {}), db::Error);
}

TEST_F(PoolTest, ReconnectsAfterTheServerDroppedTheConnection) {
  // With a single connection allowed, both CONNECTION_ID() calls would return the same id if the
  // first connection survived. Sql() runs outside this pool, so the pool is not told of the kill.
  db::PoolOptions o = TestPoolOptions(database_);
  o.max_idle = 1;
  o.max_open = 1;
  Reopen(o);
  std::string id = pool().QueryOne("SELECT CONNECTION_ID()").Text(0);
  Sql("KILL CONNECTION " + id);
  // The idle connection is dead; the next statement runs on a new one.
  std::string id2 = pool().QueryOne("SELECT CONNECTION_ID()").Text(0);
  EXPECT_NE(id, id2);
  models::User u;
  u.Username = "after-kill";
  EXPECT_GT(u.Create(pool()), 0);
  // The dead connection must leave the count; if it still held the only slot, no new one could
  // open.
  EXPECT_EQ(pool().OpenCount(), 1);
}

TEST_F(PoolTest, DropsAllIdleConnectionsWhenOneWasLost) {
  db::PoolOptions o = TestPoolOptions(database_);
  o.max_idle = 3;
  o.max_open = 3;
  Reopen(o);
  std::vector<std::thread> threads;
  // The sleeps overlap, which forces three connections. A fast query could finish early and hand
  // its connection to the next thread.
  for (int i = 0; i < 3; ++i) threads.emplace_back([this] { pool().Query("SELECT SLEEP(0.3)"); });
  for (auto& t : threads) t.join();
  ASSERT_EQ(pool().OpenCount(), 3);
  // As after a server restart: every pooled connection is gone.
  for (const std::string& id : util::Split(Sql("SELECT id FROM information_schema.processlist "
                                               "WHERE id <> CONNECTION_ID() AND db = '" +
                                               database_ + "'"),
                                           '\n')) {
    // Split leaves an empty string after the last newline, and KILL without an id is a syntax
    // error.
    if (!id.empty()) Sql("KILL CONNECTION " + id);
  }
  EXPECT_EQ(pool().QueryOne("SELECT 7").Text(0), "7");
  // One open connection means that finding a single dead one closed the other two as well.
  // Otherwise later statements would each run into a dead connection.
  EXPECT_EQ(pool().OpenCount(), 1);
}

TEST_F(PoolTest, NeverOpensMoreThanMaxOpen) {
  db::PoolOptions o = TestPoolOptions(database_);
  o.max_idle = 1;
  o.max_open = 2;
  Reopen(o);
  // Six threads run 15 queries each over two connections. Threads beyond the limit have to wait
  // their turn, so a single db::Error counts as a failure.
  std::atomic<int> peak{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        try {
          pool().Query("SELECT SLEEP(0.001)");
        } catch (const db::Error&) {
          ++failures;
        }
        int n = pool().OpenCount();
        int p = peak.load();
        // A failed exchange loads the current peak into p, so the loop tries again only while n is
        // still the larger.
        while (n > p && !peak.compare_exchange_weak(p, n)) {
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(peak.load(), 2);
  EXPECT_LE(pool().OpenCount(), 1);  // only max_idle stay open
}

TEST_F(PoolTest, ZeroIdleKeepsNoConnection) {
  db::PoolOptions o = TestPoolOptions(database_);
  o.max_idle = 0;
  // Zero for max_open does not forbid connections: the query below still runs, and its connection
  // is closed afterwards because none may stay idle.
  o.max_open = 0;
  Reopen(o);
  pool().Query("SELECT 1");
  EXPECT_EQ(pool().OpenCount(), 0);
}

TEST_F(PoolTest, UnreachableServerFailsPerOperationWithItsText) {
  db::PoolOptions o = TestPoolOptions(database_);
  o.port = 1;
  // Building the pool must succeed without a server, since this line is outside the try. The error
  // is expected from the first operation.
  Reopen(o);
  models::User u;
  u.Username = "x";
  // The no-row handler stands first so that a connection failure reported as a missing row is told
  // apart from other database errors.
  try {
    u.GetByName(pool());
    FAIL();
  } catch (const db::NoRowError&) {
    FAIL() << "a connection failure is no missing row";
  } catch (const db::Error& e) {
    EXPECT_NE(std::string(e.what()).find("Can't connect"), std::string::npos) << e.what();
  }
  EXPECT_EQ(pool().OpenCount(), 0);
}

}  // namespace
}  // namespace binnacle_test

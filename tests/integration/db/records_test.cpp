// Every operation of the stored records against MariaDB.
#include <gtest/gtest.h>

#include "db_fixture.h"
#include "json/value.h"
#include "models/bmc_info.h"
#include "models/cluster.h"
#include "models/node.h"
#include "models/system_log.h"
#include "models/user.h"

namespace binnacle_test {
namespace {

// Goes through the written text and parses it again, so the tests check the JSON a reader would
// receive and not the record's fields.
template <typename T>
json::Value AsJson(const T& record) {
  json::Writer w;
  record.ToJson(w);
  return json::Parse(w.str());
}

// Keeps the object's own order. The expected lists below are not alphabetical, so comparing
// against them also fixes the order in which the fields are written.
std::vector<std::string> Keys(const json::Value& v) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.as_object()) keys.push_back(k);
  return keys;
}

// The returned record carries the Id and the times that Create filled in, and the tests use these
// to find the row again. A status of 0 makes a user that GetAll leaves out.
models::User MakeUser(db::Pool& pool, const std::string& name, int64_t status = 1) {
  models::User u;
  u.Username = name;
  u.Password = models::PasswordMD5("Secret1234", "plumtree");
  u.Gender = 1;
  u.Mobile = "13800000000";
  u.Email = name + "@example.com";
  u.Description = "d-" + name;
  u.Status = status;
  u.Create(pool);
  return u;
}

using RecordsTest = DbTest;

TEST_F(RecordsTest, UserCreateAndReadsByNameAndId) {
  models::User u = MakeUser(pool(), "alice");
  EXPECT_GT(u.Id, 0);
  EXPECT_TRUE(u.CreatedAt.set);
  EXPECT_EQ(u.CreatedAt, u.UpdatedAt);
  // Stored in +08:00, to the second.
  EXPECT_EQ(Sql("SELECT created_at FROM user WHERE id = " + std::to_string(u.Id)),
            u.CreatedAt.DatetimeText() + "\n");

  // Each read starts from a fresh record with only its key set, so every other value compared must
  // have come from the table.
  models::User by_name;
  by_name.Username = "alice";
  by_name.GetByName(pool());
  EXPECT_EQ(by_name.Id, u.Id);
  EXPECT_EQ(by_name.Password, u.Password);
  EXPECT_EQ(by_name.CreatedAt.unix_seconds, u.CreatedAt.unix_seconds);
  models::User by_id;
  by_id.Id = u.Id;
  by_id.GetById(pool());
  EXPECT_EQ(by_id.Username, "alice");
  EXPECT_EQ(by_id.Description, "d-alice");

  models::User missing;
  missing.Username = "nobody";
  try {
    missing.GetByName(pool());
    FAIL() << "read found a row";
  } catch (const db::NoRowError& e) {
    EXPECT_STREQ(e.what(), "<QuerySeter> no row found");
  }
  // The name is still "nobody", but GetById goes by the id alone, and no row has this one.
  missing.Id = 987654;
  EXPECT_THROW(missing.GetById(pool()), db::NoRowError);
}

TEST_F(RecordsTest, UserNamesAreNotUniqueAndTheFirstRowIsRead) {
  models::User first = MakeUser(pool(), "twin");
  models::User second = MakeUser(pool(), "twin");
  // Different ids show that the second Create added a row; it neither failed nor reused the first.
  // A read by name then has two candidates and must settle on the earlier one.
  EXPECT_NE(first.Id, second.Id);
  models::User read;
  read.Username = "twin";
  read.GetByName(pool());
  EXPECT_EQ(read.Id, first.Id);
}

TEST_F(RecordsTest, UserUpdateWritesOnlyProfileColumnsAndUpdatedAt) {
  models::User u = MakeUser(pool(), "bob");
  // Times are stored to the second, so an update right after the insert could leave updated_at
  // looking the same. Moving it back to 2001 makes the change visible.
  Sql("UPDATE user SET updated_at = '2001-01-01 00:00:00' WHERE id = " + std::to_string(u.Id));
  models::User change = u;
  change.Username = "renamed";  // not written by Update
  change.Password = "x";        // nor this
  change.Gender = 0;
  change.Email = "new@example.com";
  change.Mobile = "";
  change.Description = "new";
  EXPECT_EQ(change.Update(pool()), 1);
  // The password is compared inside the query, so an untouched one reads as 1. The two tabs in a
  // row are the emptied mobile, and the final 1 says that updated_at moved on from 2001. Only one
  // user exists, so no WHERE is needed.
  EXPECT_EQ(Sql("SELECT username, password = '" + u.Password +
                "', gender, email, mobile, description, updated_at > '2001-01-01' FROM user"),
            "bob\t1\t0\tnew@example.com\t\tnew\t1\n");
  models::User nobody;
  nobody.Id = 424242;
  EXPECT_EQ(nobody.Update(pool()), 0);  // no such row: not an error
}

TEST_F(RecordsTest, UserUpdatePasswordById) {
  models::User u = MakeUser(pool(), "carol");
  // A different digest from the one MakeUser stored, so the read below cannot pass on the old
  // value.
  u.Password = models::PasswordMD5("Other5678", "plumtree");
  EXPECT_EQ(u.UpdatePasswordById(pool()), 1);
  models::User read;
  read.Id = u.Id;
  read.GetById(pool());
  EXPECT_EQ(read.Password, models::PasswordMD5("Other5678", "plumtree"));
}

TEST_F(RecordsTest, UserGetAllListsEnabledUsersWithoutPasswords) {
  MakeUser(pool(), "on1");
  MakeUser(pool(), "off", 0);
  MakeUser(pool(), "on2");
  std::vector<models::User> all = models::User::GetAll(pool());
  // Three users were made and the one with status 0 is left out. The order of the other two is not
  // checked.
  ASSERT_EQ(all.size(), 2u);
  for (const models::User& u : all) {
    EXPECT_EQ(u.Status, 1);
    EXPECT_EQ(u.Password, "");  // never read
    EXPECT_TRUE(u.CreatedAt.set);
  }
}

TEST_F(RecordsTest, UserJsonShapeHidesThePassword) {
  models::User u = MakeUser(pool(), "dave");
  json::Value v = AsJson(u);
  // The key "password" stays in this form with an empty value, while ToResultJson below leaves out
  // both "password" and "status".
  EXPECT_EQ(Keys(v),
            (std::vector<std::string>{"id", "created_at", "updated_at", "username", "password",
                                      "gender", "mobile", "email", "description", "status"}));
  EXPECT_EQ(v.GetString("password"), "");
  models::User back = models::User::FromJson(v);
  EXPECT_EQ(back.Id, u.Id);
  EXPECT_EQ(back.Username, "dave");
  // The time survives the trip through JSON text and back, zone included.
  EXPECT_EQ(back.CreatedAt, u.CreatedAt);
  json::Writer w;
  u.ToResultJson(w);
  EXPECT_EQ(Keys(json::Parse(w.str())),
            (std::vector<std::string>{"id", "created_at", "updated_at", "username", "gender",
                                      "mobile", "email", "description"}));
  // A time that was never set is written as the first second of year 1 and not as null or an empty
  // string.
  EXPECT_EQ(AsJson(models::User{}).GetString("created_at"), "0001-01-01T00:00:00Z");
}

// Fields not set here, such as Location, are stored as NULL, which the read test relies on.
// TotalCpu is 2.5 because that value is exact in binary and can be compared with ==.
models::Cluster MakeCluster(db::Pool& pool, const std::string& name) {
  models::Cluster c;
  c.Name = name;
  c.Version = "v1.22.15";
  c.User = "root";
  c.Passwd = "ssh-secret";
  c.MasterIpStr = "10.0.0.1";
  c.WorkerIpStr = "10.0.0.2,10.0.0.3";
  c.MasterNum = 1;
  c.WorkerNum = 2;
  c.Stage = "0";
  c.StageStatus = "0";
  c.Type = "0";
  c.MaxPod = 110;
  c.KubeproxyMode = "1";
  c.NetworkMod = "bgp";
  c.Token = "tok-secret";
  c.TotalCpu = 2.5;
  c.Create(pool);
  return c;
}

TEST_F(RecordsTest, ClusterCreateReadAndJsonKeys) {
  models::Cluster c = MakeCluster(pool(), "demo1");
  models::Cluster by_id;
  by_id.Id = c.Id;
  by_id.GetById(pool());
  EXPECT_EQ(by_id.Name, "demo1");
  EXPECT_EQ(by_id.Passwd, "ssh-secret");  // stored as entered
  EXPECT_EQ(by_id.KubeproxyMode, "1");
  EXPECT_EQ(by_id.TotalCpu, 2.5);
  EXPECT_EQ(by_id.Location, "");  // NULL column reads as ""
  models::Cluster by_name;
  by_name.Name = "demo1";
  by_name.GetByName(pool());
  EXPECT_EQ(by_name.Id, c.Id);
  by_name.Name = "absent";
  EXPECT_THROW(by_name.GetByName(pool()), db::NoRowError);
  // The column names do not follow the field names: StageStatus is stored in status_status. The
  // JSON keys differ again, in opposite directions: column kubeproxy_mode becomes key
  // kubeproxy_mod, while column network_mod becomes key network_mode. Making them uniform on one
  // side would break stored tables or readers of the JSON.
  EXPECT_EQ(Sql("SELECT status_status, kubeproxy_mode, network_mod FROM cluster"), "0\t1\tbgp\n");

  json::Value v = AsJson(by_id);
  EXPECT_EQ(v.Find("clusterid")->as_int(), c.Id);
  EXPECT_EQ(v.GetString("kubeproxy_mod"), "1");
  EXPECT_EQ(v.GetString("network_mode"), "bgp");
  EXPECT_EQ(v.GetString("masterip"), "10.0.0.1");
  EXPECT_EQ(v.GetString("workerip"), "10.0.0.2,10.0.0.3");
  EXPECT_EQ(v.GetString("stage_status"), "0");
  // The record does hold "ssh-secret", as checked above, so the value is blanked while writing the
  // JSON and not while reading the row.
  EXPECT_EQ(v.GetString("passwd"), "");
  EXPECT_EQ(v.GetString("token"), "");
  // The id is published only as "clusterid".
  EXPECT_EQ(v.Find("id"), nullptr);
  // Guards against a key added or lost unnoticed; a new field in the JSON has to raise this
  // number.
  EXPECT_EQ(Keys(v).size(), 36u);
}

TEST_F(RecordsTest, ClusterUpdatesWriteTheirColumnsAndUpdatedAt) {
  models::Cluster c = MakeCluster(pool(), "demo2");
  std::string id = std::to_string(c.Id);
  // Called before each update. Without it, the time written by the first update would satisfy the
  // check for all the later ones.
  auto reset = [&] {
    Sql("UPDATE cluster SET updated_at = '2001-01-01 00:00:00' WHERE id = " + id);
  };
  // Appends a last column that is 1 when updated_at has moved since reset(). So "2\t1\t1\n" reads
  // as stage 2, stage status 1, time updated.
  auto row = [&](const std::string& cols) {
    return Sql("SELECT " + cols + ", updated_at > '2001-01-01' FROM cluster WHERE id = " + id);
  };
  reset();
  EXPECT_EQ(c.UpdateStatusById(pool(), "2", "1"), 1);
  // The update also changes the record in memory, so the caller need not read the row again.
  EXPECT_EQ(c.Stage, "2");
  EXPECT_EQ(row("stage, status_status"), "2\t1\t1\n");
  reset();
  EXPECT_EQ(c.UpdateJoinStatusById(pool(), "1"), 1);
  EXPECT_EQ(row("join_status"), "1\t1\n");
  reset();
  EXPECT_EQ(c.UpdateErrorById(pool(), "boom", "detail"), 1);
  EXPECT_EQ(row("error, error_info"), "boom\tdetail\t1\n");
  reset();
  c.WorkerIpStr = "10.0.0.2,10.0.0.3,10.0.0.4";
  c.WorkerNum = 3;
  // Changed only to show that UpdateJoinById leaves the name alone: the row still says demo2.
  c.Name = "not-written";
  EXPECT_EQ(c.UpdateJoinById(pool()), 1);
  EXPECT_EQ(row("cluster_name, worker_ip, worker_num"),
            "demo2\t10.0.0.2,10.0.0.3,10.0.0.4\t3\t1\n");
}

TEST_F(RecordsTest, NodeOperations) {
  models::Node n;
  n.HostName = "node-1";
  n.IpAddress = "10.0.0.5";
  n.User = "root";
  n.Password = "pw1";
  n.Port = 22;
  // The result tells a new row from an existing one, and gives the row's id in both cases.
  auto r = n.ReadHostnameOrCreate(pool());
  EXPECT_TRUE(r.created);
  EXPECT_GT(r.id, 0);
  models::Node again;
  again.HostName = "node-1";
  // Only the host name is set, so the password seen afterwards shows that finding an existing row
  // also fills the record from it.
  auto r2 = again.ReadHostnameOrCreate(pool());
  EXPECT_FALSE(r2.created);
  EXPECT_EQ(r2.id, r.id);
  EXPECT_EQ(again.Password, "pw1");

  again.User = "admin";
  again.Password = "pw2";
  again.IpAddress = "10.0.0.6";
  again.Port = 2222;  // not written by UpdateById
  EXPECT_EQ(again.UpdateById(pool()), 1);
  again.RpmOstreeVersion = "36.20220810";
  EXPECT_EQ(again.UpdateOSRpmostreeById(pool()), 1);
  // The port is still 22 although the record says 2222. The version comes from the second update,
  // which left the columns of the first as they were.
  EXPECT_EQ(Sql("SELECT user, password, ip, port, rpm_ostree_version FROM node"),
            "admin\tpw2\t10.0.0.6\t22\t36.20220810\n");

  models::Node other;
  other.HostName = "node-2";
  other.Create(pool());
  EXPECT_EQ(models::Node::GetAll(pool()).size(), 2u);
  models::Node read;
  read.HostName = "node-3";
  EXPECT_THROW(read.GetByHostName(pool()), db::NoRowError);

  json::Value v = AsJson(again);
  EXPECT_EQ(v.GetString("password"), "");
  EXPECT_EQ(v.GetString("rpmostreeversion"), "36.20220810");
  EXPECT_EQ(v.GetString("ip"), "10.0.0.6");
}

TEST_F(RecordsTest, BmcInfoOperations) {
  // Checked before any row exists, so an empty table must give false and not an error.
  EXPECT_FALSE(models::BmcInfo::IsExist(pool(), "node-1"));
  models::BmcInfo b;
  b.Nodename = "node-1";
  b.Bmcip = "10.1.0.1";
  b.Bmcname = "ADMIN";
  b.Bmcpasswd = "bmc-secret";
  EXPECT_GT(b.AddBmcInfo(pool()), 0);
  EXPECT_TRUE(models::BmcInfo::IsExist(pool(), "node-1"));
  EXPECT_EQ(models::BmcInfo::GetByName(pool(), "node-1").Bmcpasswd, "bmc-secret");
  EXPECT_THROW(models::BmcInfo::GetByName(pool(), "node-2"), db::NoRowError);

  ::testing::internal::CaptureStdout();
  // Update prints its result to standard output besides returning it. The capture checks that
  // exact line, the row count followed by "<nil>".
  EXPECT_EQ(models::BmcInfo::Update(pool(), "node-1", "10.1.0.2", "root", "new-secret"), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "1 <nil>\n");
  EXPECT_EQ(Sql("SELECT bmcip, bmcname, bmcpasswd FROM bmc_info"), "10.1.0.2\troot\tnew-secret\n");

  // No row for the node: the no-row error, nothing changed.
  EXPECT_THROW(models::BmcInfo::Update(pool(), "node-2", "1.1.1.1", "x", "y"), db::NoRowError);
  // Still one row: updating an unknown node must not insert it.
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM bmc_info"), "1\n");
  EXPECT_EQ(AsJson(models::BmcInfo::GetByName(pool(), "node-1")).GetString("bmcpasswd"), "");
}

// ---- audit log ----

class SystemLogTest : public DbTest {
 protected:
  // Writes one entry and returns its id. A given `created` replaces the time afterwards by direct
  // SQL, so it has to be in the table's +08:00 form and not in UTC.
  int64_t Log(const std::string& name, const std::string& module, const std::string& operation,
              const std::string& created = "") {
    models::SystemLog l;
    l.Name = name;
    l.Module = module;
    l.Operation = operation;
    l.AgentIp = "10.9.9.9";
    l.Browser = "curl/8";
    int64_t id = l.Create(pool());
    if (!created.empty()) {
      Sql("UPDATE system_log SET created_at = '" + created + "' WHERE id = " + std::to_string(id));
    }
    return id;
  }
  // A page without items and a page with an empty list both give an empty vector here, so a test
  // that must tell them apart checks Items itself.
  std::vector<int64_t> Ids(const models::Page<models::SystemLog>& p) {
    std::vector<int64_t> ids;
    if (p.Items) {
      for (const auto& l : *p.Items) ids.push_back(l.Id);
    }
    return ids;
  }
};

TEST_F(SystemLogTest, PagesNewestFirstAndPastTheEnd) {
  std::vector<int64_t> ids;
  // Ids grow with each insert, so ids[4] is the newest entry and comes first on page 1. Page 2 of
  // size 2 skips two rows and holds ids[2] and ids[1].
  for (int i = 0; i < 5; ++i) ids.push_back(Log("u", "用户", "用户/登录用户"));
  struct Case {
    int64_t page, size;
    std::vector<int64_t> want;
  } cases[] = {
      {1, 2, {ids[4], ids[3]}},
      {2, 2, {ids[2], ids[1]}},
      {3, 2, {ids[0]}},
      {4, 2, {}},
      {1, 10, {ids[4], ids[3], ids[2], ids[1], ids[0]}},
      {INT64_MAX, 10, {}},  // offset beyond any row, no overflow
  };
  for (const Case& c : cases) {
    auto p = models::SystemLog::GetAll(pool(), c.page, c.size, "", "");
    EXPECT_EQ(p.Total, 5) << c.page;
    EXPECT_EQ(p.Number, c.page);
    EXPECT_EQ(p.Size, c.size);
    // A page past the end still has a list, only an empty one, and keeps the full total of 5. No
    // list at all is reserved for an unknown option.
    ASSERT_TRUE(p.Items.has_value());
    EXPECT_EQ(Ids(p), c.want) << c.page << "/" << c.size;
  }
}

TEST_F(SystemLogTest, TextSearchesIgnoreCaseAndMatchLiterally) {
  int64_t admin = Log("admin", "用户", "用户/登录用户");
  // The stored name is 50%_off\x, which holds every character that is special in a LIKE pattern.
  // The entry 5000_off shares only the underscore, so "_" finds both while "%_" finds just this
  // one.
  int64_t pct = Log("50%_off\\x", "BMC", "BMC/获取BMC信息");
  int64_t quote = Log("o'brien", "集群", "集群/集群创建");
  int64_t other = Log("5000_off", "BMC", "BMC/BMC节点power on");
  struct Case {
    std::string option, info;
    std::vector<int64_t> want;
  } cases[] = {
      {"name", "ADMIN", {admin}},
      {"name", "%", {pct}},
      {"name", "_", {pct, other}},
      {"name", "%_", {pct}},
      {"name", "\\", {pct}},
      {"name", "'", {quote}},
      {"name", "' OR '1'='1", {}},
      {"module", "bmc", {other, pct}},
      {"operation", "POWER ON", {other}},
      {"operation", "登录", {admin}},
      {"module", "", {other, quote, pct, admin}},  // empty text: everything
  };
  for (const Case& c : cases) {
    auto p = models::SystemLog::GetAll(pool(), 1, 10, c.option, c.info);
    std::vector<int64_t> got = Ids(p);
    std::vector<int64_t> want = c.want;
    // The expected lists are not all written newest first, so both sides are sorted. This test is
    // about which rows match, not about their order.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.option << " " << c.info;
    EXPECT_EQ(p.Total, int64_t(c.want.size())) << c.option << " " << c.info;
  }
}

TEST_F(SystemLogTest, UnknownOptionQueriesNothing) {
  Log("a", "m", "o");
  // The entry's browser is "curl/8", so a search on that column would have found it. The missing
  // list shows that the option was turned down although such a column exists.
  auto p = models::SystemLog::GetAll(pool(), 1, 10, "browser", "curl");
  EXPECT_FALSE(p.Items.has_value());
  EXPECT_EQ(p.Total, 0);
  json::Writer w;
  p.ToJson(w);
  // The absent list is written as null and not as [], and the requested page and size are still
  // returned.
  EXPECT_EQ(w.str(), R"({"items":null,"total":0,"number":1,"size":10})");
}

TEST_F(SystemLogTest, TimeSearchTakesTheRangeInclusive) {
  // Stored in +08:00; the search text is read in the process's zone (set to UTC here).
  setenv("TZ", "UTC", 1);
  // The C library takes over the changed TZ here. The setting belongs to the process, so it stays
  // in force for tests that run later.
  tzset();
  int64_t before = Log("a", "m", "o", "2024-03-01 07:59:59");  // 2024-02-29 23:59:59 UTC
  int64_t first = Log("a", "m", "o", "2024-03-01 08:00:00");   // 2024-03-01 00:00:00 UTC
  // This is 04:00:00 UTC. The second case gives that moment as both start and end, and finds the
  // entry only because both ends are inclusive.
  int64_t mid = Log("a", "m", "o", "2024-03-15 12:00:00");
  int64_t last = Log("a", "m", "o", "2024-04-01 07:59:59");  // 2024-03-31 23:59:59 UTC
  int64_t after = Log("a", "m", "o", "2024-04-01 08:00:00");
  (void)before;
  (void)after;
  // The two ends fail differently. An unreadable start such as "2024-3-1" counts as no lower
  // bound, so `before` is found too, while a missing or unreadable end finds nothing.
  struct Case {
    std::string info;
    std::vector<int64_t> want;
  } cases[] = {
      {"2024-03-01 00:00:00~2024-03-31 23:59:59", {last, mid, first}},
      {"2024-03-15 04:00:00~2024-03-15 04:00:00", {mid}},
      {"2024-03-01 00:00:00", {}},                // no end: nothing
      {"~2024-03-01 00:00:00", {first, before}},  // no start: no lower bound
      {"2024-3-1 00:00:00~2024-03-31 23:59:59", {last, mid, first, before}},
      {"2024-03-01 00:00:00~garbage", {}},
      {"2024-03-01 00:00:00~2024-02-30 00:00:00", {}},  // not a date: zero end
  };
  for (const Case& c : cases) {
    auto p = models::SystemLog::GetAll(pool(), 1, 10, "time", c.info);
    // Compared without sorting, so newest first is checked for time searches as well.
    EXPECT_EQ(Ids(p), c.want) << c.info;
    EXPECT_EQ(p.Total, int64_t(c.want.size())) << c.info;
  }
}

TEST_F(SystemLogTest, JsonShape) {
  Log("n", "m", "o");
  auto p = models::SystemLog::GetAll(pool(), 1, 10, "", "");
  // Stops the test here if the list is empty, because front() on an empty vector is undefined.
  ASSERT_EQ(p.Items->size(), 1u);
  json::Value v = AsJson(p.Items->front());
  EXPECT_EQ(Keys(v), (std::vector<std::string>{"id", "created_at", "updated_at", "name", "module",
                                               "operation", "agentip", "browser"}));
  EXPECT_EQ(v.GetString("agentip"), "10.9.9.9");
  // Times read from the table are written with their +08:00 offset and not converted to UTC.
  EXPECT_NE(v.GetString("created_at").find("+08:00"), std::string::npos);
}

}  // namespace
}  // namespace binnacle_test

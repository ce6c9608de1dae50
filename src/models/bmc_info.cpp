#include "models/bmc_info.h"

#include <cstdio>

#include "db/db.h"

namespace models {
namespace {

constexpr const char* kSelectBmc =
    "SELECT `id`, `created_at`, `updated_at`, `nodename`, `bmcip`, `bmcname`, `bmcpasswd` "
    "FROM `bmc_info` WHERE `nodename` = ? LIMIT 1";
constexpr const char* kInsertBmc =
    "INSERT INTO `bmc_info` (`created_at`, `updated_at`, `nodename`, `bmcip`, `bmcname`, "
    "`bmcpasswd`) VALUES (?, ?, ?, ?, ?, ?)";
constexpr const char* kBmcExists = "SELECT 1 FROM `bmc_info` WHERE `nodename` = ? LIMIT 1";
constexpr const char* kUpdateBmc =
    "UPDATE `bmc_info` SET `bmcip` = ?, `bmcname` = ?, `bmcpasswd` = ?, `updated_at` = ? "
    "WHERE `id` = ?";

}  // namespace

void BmcInfo::ToJson(json::Writer& w) const {
  w.BeginObject();
  WriteBaseJson(w);
  w.Field("nodename", Nodename);
  w.Field("bmcip", Bmcip);
  w.Field("bmcname", Bmcname);
  w.Field("bmcpasswd", "");  // secrets never leave the server
  w.EndObject();
}

int64_t BmcInfo::AddBmcInfo() {
  Time now = Time::Now();
  db::ExecResult r =
      db::Default().Exec(kInsertBmc, {now, now, Nodename, Bmcip, Bmcname, Bmcpasswd});
  Id = r.last_insert_id;
  CreatedAt = now;
  UpdatedAt = now;
  return Id;
}

bool BmcInfo::IsExist(const std::string& nodename) {
  return !db::Default().Query(kBmcExists, {nodename}).empty();
}

BmcInfo BmcInfo::GetByName(const std::string& nodename) {
  db::Row r = db::Default().QueryOne(kSelectBmc, {nodename});
  BmcInfo b;
  b.Id = r.Int(0);
  b.CreatedAt = r.Datetime(1);
  b.UpdatedAt = r.Datetime(2);
  b.Nodename = r.Text(3);
  b.Bmcip = r.Text(4);
  b.Bmcname = r.Text(5);
  b.Bmcpasswd = r.Text(6);
  return b;
}

int64_t BmcInfo::Update(const std::string& nodename, const std::string& bmcip,
                        const std::string& bmcname, const std::string& bmcpasswd) {
  BmcInfo b = GetByName(nodename);  // NoRowError: nothing changed
  b.Bmcip = bmcip;
  b.Bmcname = bmcname;
  b.Bmcpasswd = bmcpasswd;
  try {
    int64_t n = db::Default()
                    .Exec(kUpdateBmc, {b.Bmcip, b.Bmcname, b.Bmcpasswd, Time::Now(), b.Id})
                    .affected_rows;
    std::printf("%lld <nil>\n", static_cast<long long>(n));
    std::fflush(stdout);
    return n;
  } catch (const db::Error& e) {
    std::printf("0 %s\n", e.what());
    std::fflush(stdout);
    throw;
  }
}

}  // namespace models

/*
 * Reads, inserts and updates BMC records with statements built from one column table, so the SQL
 * and the members bound to it stay matched. An update first loads the row by node name to learn
 * its id, then writes by that id.
 */
#include "models/bmc_info.h"

#include <cstdio>

#include "db/columns.h"
#include "db/db.h"

namespace models {
namespace {

// The `bmc_info` table's columns, in the order its reads select them.
const db::Column<BmcInfo> kBmcTable[] = {
    {"id", &BmcInfo::Id},
    {"created_at", &BmcInfo::CreatedAt},
    {"updated_at", &BmcInfo::UpdatedAt},
    {"nodename", &BmcInfo::Nodename},
    {"bmcip", &BmcInfo::Bmcip},
    {"bmcname", &BmcInfo::Bmcname},
    {"bmcpasswd", &BmcInfo::Bmcpasswd},
};
constexpr std::string_view kBmcTableName = "bmc_info";

const db::Statement<BmcInfo> kSelectBmc =
    db::Select(kBmcTableName, db::All<BmcInfo>(kBmcTable), " WHERE `nodename` = ? LIMIT 1");
const db::Statement<BmcInfo> kInsertBmc =
    db::Insert(kBmcTableName, db::AllBut<BmcInfo>(kBmcTable, {"id"}));
constexpr const char* kBmcExists = "SELECT 1 FROM `bmc_info` WHERE `nodename` = ? LIMIT 1";
// nodename and created_at are not picked, so an update can neither rename a record nor alter its
// creation time.
const db::Statement<BmcInfo> kUpdateBmc = db::UpdateById(
    kBmcTableName, db::Pick<BmcInfo>(kBmcTable, {"bmcip", "bmcname", "bmcpasswd", "updated_at"}));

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

// Binds a stamped copy, so this object takes its id and times only after the insert has succeeded;
// when Exec throws, it is unchanged.
int64_t BmcInfo::AddBmcInfo(db::Pool& pool) {
  Time now = Time::Now();
  BmcInfo row = *this;
  row.CreatedAt = now;
  row.UpdatedAt = now;
  db::ExecResult r = pool.Exec(kInsertBmc.sql, db::Params(row, kInsertBmc.columns));
  Id = r.last_insert_id;
  CreatedAt = now;
  UpdatedAt = now;
  return Id;
}

bool BmcInfo::IsExist(db::Pool& pool, const std::string& nodename) {
  // Query returns an empty result for an unknown name, where the QueryOne in GetByName throws.
  return !pool.Query(kBmcExists, {nodename}).empty();
}

BmcInfo BmcInfo::GetByName(db::Pool& pool, const std::string& nodename) {
  BmcInfo b;
  db::ReadRow(pool.QueryOne(kSelectBmc.sql, {nodename}), kSelectBmc.columns, &b);
  return b;
}

int64_t BmcInfo::Update(db::Pool& pool, const std::string& nodename, const std::string& bmcip,
                        const std::string& bmcname, const std::string& bmcpasswd) {
  BmcInfo b = GetByName(pool, nodename);  // NoRowError: nothing changed
  b.Bmcip = bmcip;
  b.Bmcname = bmcname;
  b.Bmcpasswd = bmcpasswd;
  b.UpdatedAt = Time::Now();
  // The lookup above stays outside the try, so an unknown node prints nothing. One changed row
  // prints "1 <nil>"; a failed update prints 0 with the message and still reaches the caller.
  try {
    int64_t n = db::ExecUpdate(pool, kUpdateBmc, b, b.Id);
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

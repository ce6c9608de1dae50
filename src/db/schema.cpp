// Table synchronisation, as the ORM's syncdb does it without the force switch: missing
// tables are created and missing columns added; existing tables and columns are never
// dropped or altered. Statements are printed to standard output as they run.
#include "db/schema.h"

#include <cstdio>
#include <set>

#include "db/db.h"
#include "util/log.h"
#include "util/text.h"

namespace db {
namespace {

// Brings the database up to the registered table descriptions by adding what is absent. Tables and
// extra steps are collected first, in lists held as function-local statics, so they exist even
// when registration runs during static initialisation. SyncTables then compares each table with
// information_schema, creates it or adds its columns, adds its indexes, and runs the extra steps
// last. The lists have no lock, so registration must not overlap a synchronisation.
std::vector<Table>& Registry() {
  static std::vector<Table> tables;
  return tables;
}

std::vector<SyncStep>& Steps() {
  static std::vector<SyncStep> steps;
  return steps;
}

// DATABASE() limits the lookup to the connection's own database, so a table of the same name
// elsewhere on the server does not count.
constexpr const char* kTableExistsSql =
    "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND "
    "table_name = ?";
constexpr const char* kColumnsSql =
    "SELECT column_name FROM information_schema.columns WHERE table_schema = DATABASE() AND "
    "table_name = ?";
// statistics holds one row per indexed column, hence DISTINCT.
constexpr const char* kIndexesSql =
    "SELECT DISTINCT index_name FROM information_schema.statistics WHERE table_schema = "
    "DATABASE() AND table_name = ?";

// The missing indexes of `t`, added by one statement: one pass over the rows for all.
void SyncIndexes(Pool& pool, const Table& t) {
  if (t.indexes.empty()) return;
  std::set<std::string> have;
  // MySQL compares index names without regard to case, so both sides are lowered.
  for (const Row& r : pool.Query(kIndexesSql, {t.name})) have.insert(util::ToLower(r.Text(0)));
  std::string names, adds;
  for (const Index& ix : t.indexes) {
    if (have.count(util::ToLower(ix.name))) continue;
    std::string cols;
    for (const std::string& c : ix.columns) cols += (cols.empty() ? "`" : ", `") + c + "`";
    names += (names.empty() ? "`" : ", `") + ix.name + "`";
    // Two missing indexes give " ADD INDEX `i1` (`a`, `b`), ADD INDEX `i2` (`c`)".
    adds += (adds.empty() ? " ADD INDEX `" : ", ADD INDEX `") + ix.name + "` (" + cols + ")";
  }
  if (adds.empty()) return;
  std::string sql = "ALTER TABLE `" + t.name + "`" + adds;
  PrintSyncStatement("create index " + names + " for table `" + t.name + "`\n    " + sql + ";");
  pool.Exec(sql);
}

}  // namespace

void PrintSyncStatement(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void RegisterTable(Table t) { Registry().push_back(std::move(t)); }
void RegisterSyncStep(SyncStep step) { Steps().push_back(std::move(step)); }
const std::vector<Table>& RegisteredTables() { return Registry(); }
void ClearRegisteredTables() {
  Registry().clear();
  Steps().clear();
}

std::string ColumnDefinition(const Column& c) {
  std::string out = "`" + c.name + "` ";
  // A primary column ignores its declared type, width and nullability.
  if (c.primary) return out + "integer AUTO_INCREMENT NOT NULL PRIMARY KEY";
  switch (c.type) {
    case ColumnType::kInteger:
      out += "integer";
      break;
    case ColumnType::kDouble:
      out += "double precision";
      break;
    case ColumnType::kDatetime:
      out += "datetime";
      break;
    case ColumnType::kVarchar:
      out += "varchar(" + std::to_string(c.width) + ")";
      break;
  }
  if (c.nullable) return out;
  // Zero or empty defaults give existing rows a value when a column is added: a varchar of width
  // 20 ends as "varchar(20) NOT NULL DEFAULT ''".
  out += " NOT NULL";
  switch (c.type) {
    case ColumnType::kInteger:
    case ColumnType::kDouble:
      out += " DEFAULT 0";
      break;
    case ColumnType::kVarchar:
      out += " DEFAULT ''";
      break;
    case ColumnType::kDatetime:
      break;  // times have no default
  }
  return out;
}

std::string CreateTableSql(const Table& t) {
  std::string sql = "CREATE TABLE IF NOT EXISTS `" + t.name + "` (\n";
  for (size_t i = 0; i < t.columns.size(); ++i) {
    sql += "    " + ColumnDefinition(t.columns[i]);
    sql += i + 1 < t.columns.size() ? ",\n" : "\n";
  }
  sql += ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
  return sql;
}

// Stops at the first failure. MySQL commits each schema change as it runs, so earlier ones remain
// and a later call continues from what is still missing.
bool SyncTables(Pool& pool) {
  try {
    for (const Table& t : Registry()) {
      bool exists = pool.QueryOne(kTableExistsSql, {t.name}).Int(0) > 0;
      if (!exists) {
        std::string sql = CreateTableSql(t);
        PrintSyncStatement("create table `" + t.name + "` \n    " + sql + ";");
        pool.Exec(sql);
        // CreateTableSql writes no indexes apart from the primary key, so a new table needs this
        // too.
        SyncIndexes(pool, t);
        continue;
      }
      std::set<std::string> have;
      for (const Row& r : pool.Query(kColumnsSql, {t.name})) have.insert(util::ToLower(r.Text(0)));
      for (const Column& c : t.columns) {
        if (have.count(util::ToLower(c.name))) continue;
        std::string sql = "ALTER TABLE `" + t.name + "` ADD " + ColumnDefinition(c);
        PrintSyncStatement("add column `" + c.name + "` for table `" + t.name + "`\n    " + sql +
                           ";");
        pool.Exec(sql);
      }
      // Follows the columns, because an index may cover one just added.
      SyncIndexes(pool, t);
    }
    for (const SyncStep& step : Steps()) step(pool);
    return true;
  } catch (const std::exception& e) {
    LOG_ERROR("table synchronisation failed:", e.what());
    return false;
  }
}

}  // namespace db

#include "models/system_log.h"

#include <ctime>

#include "db/columns.h"
#include "db/db.h"
#include "util/log.h"
#include "util/text.h"

namespace models {
namespace {

// The `system_log` table's columns, in the order its reads select them.
const db::Column<SystemLog> kLogTable[] = {
    {"id", &SystemLog::Id},
    {"created_at", &SystemLog::CreatedAt},
    {"updated_at", &SystemLog::UpdatedAt},
    {"name", &SystemLog::Name},
    {"module", &SystemLog::Module},
    {"operation", &SystemLog::Operation},
    {"agent_ip", &SystemLog::AgentIp},
    {"browser", &SystemLog::Browser},
};
constexpr std::string_view kLogTableName = "system_log";

const db::Statement<SystemLog> kInsertLog =
    db::Insert(kLogTableName, db::AllBut<SystemLog>(kLogTable, {"id"}));
constexpr const char* kCountLogs = "SELECT COUNT(*) FROM `system_log`";
const db::Statement<SystemLog> kSelectLogs =
    db::Select(kLogTableName, db::All<SystemLog>(kLogTable));
// Case-insensitive whatever the column collation; '!' escapes the user's %, _ and !.
constexpr const char* kNameContains = " WHERE LOWER(`name`) LIKE LOWER(?) ESCAPE '!'";
constexpr const char* kModuleContains = " WHERE LOWER(`module`) LIKE LOWER(?) ESCAPE '!'";
constexpr const char* kOperationContains = " WHERE LOWER(`operation`) LIKE LOWER(?) ESCAPE '!'";
constexpr const char* kCreatedBetween = " WHERE `created_at` >= ? AND `created_at` <= ?";
constexpr const char* kNewestFirst = " ORDER BY `id` DESC LIMIT ? OFFSET ?";

// The zero time (year 1), which bounds nothing from below and matches nothing as an end.
db::Time ZeroInstant() { return db::Time::FromUnix(db::CivilToUnix(1, 1, 1, 0, 0, 0)); }

// "YYYY-MM-DD HH:MM:SS" in the process's local time zone; anything else is the zero time.
db::Time ParseLocalSearchTime(std::string_view s) {
  auto digits = [&](size_t pos, size_t n, int* out) {
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
  };
  int y, mo, d, h, mi, se;
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' ||
      s[16] != ':' || !digits(0, 4, &y) || !digits(5, 2, &mo) || !digits(8, 2, &d) ||
      !digits(11, 2, &h) || !digits(14, 2, &mi) || !digits(17, 2, &se) ||
      !db::ValidCivil(y, mo, d, h, mi, se)) {
    return ZeroInstant();
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  return db::Time::FromUnix(int64_t(t));
}

SystemLog FromRow(const db::Row& r) {
  SystemLog l;
  db::ReadRow(r, kSelectLogs.columns, &l);
  return l;
}

}  // namespace

void SystemLog::ToJson(json::Writer& w) const {
  w.BeginObject();
  WriteBaseJson(w);
  w.Field("name", Name);
  w.Field("module", Module);
  w.Field("operation", Operation);
  w.Field("agentip", AgentIp);
  w.Field("browser", Browser);
  w.EndObject();
}

int64_t SystemLog::Create(db::Pool& pool) {
  Time now = Time::Now();
  SystemLog row = *this;
  row.CreatedAt = now;
  row.UpdatedAt = now;
  db::ExecResult r = pool.Exec(kInsertLog.sql, db::Params(row, kInsertLog.columns));
  Id = r.last_insert_id;
  CreatedAt = now;
  UpdatedAt = now;
  return Id;
}

Page<SystemLog> SystemLog::GetAll(db::Pool& pool, int64_t page_number, int64_t page_size,
                                  const std::string& query_option, const std::string& query_info) {
  Page<SystemLog> page;
  page.Number = page_number;
  page.Size = page_size;
  int64_t offset = 0;
  if (__builtin_mul_overflow(page_size, page_number - 1, &offset) || offset < 0) {
    offset = INT64_MAX;
  }

  std::string where;
  std::vector<db::Param> params;
  if (!query_info.empty()) {
    if (query_option == "name" || query_option == "module" || query_option == "operation") {
      where = query_option == "name"     ? kNameContains
              : query_option == "module" ? kModuleContains
                                         : kOperationContains;
      params.emplace_back("%" + db::EscapeLike(query_info) + "%");
    } else if (query_option == "time") {
      std::vector<std::string> parts = util::Split(query_info, '~');
      db::Time start = ParseLocalSearchTime(parts[0]);
      db::Time end = parts.size() > 1 ? ParseLocalSearchTime(parts[1]) : ZeroInstant();
      where = kCreatedBetween;
      params.emplace_back(start);
      params.emplace_back(end);
    } else {
      return page;  // an unknown option queries nothing: items null, total 0
    }
  }

  page.Total = pool.QueryOne(std::string(kCountLogs) + where, params).Int(0);

  page.Items.emplace();
  params.emplace_back(page_size);
  params.emplace_back(offset);
  try {
    for (const db::Row& r : pool.Query(kSelectLogs.sql + where + kNewestFirst, params)) {
      page.Items->push_back(FromRow(r));
    }
  } catch (const std::exception& e) {
    // The count is the answer's error; a failed fetch leaves the page empty.
    LOG_ERROR("audit log page:", e.what());
    page.Items->clear();
  }
  return page;
}

}  // namespace models

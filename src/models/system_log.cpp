#include "models/system_log.h"

#include <algorithm>
#include <ctime>
#include <optional>

#include "db/columns.h"
#include "db/db.h"
#include "models/audit_tally.h"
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

// A search of the list: which rows match, as the plain statements and as the tally knows it.
struct Search {
  enum Kind { kAll, kText, kTime } kind = kAll;
  audit_tally::Text text = audit_tally::Text::kName;
  const char* column = "";  // the text column
  std::string pattern;      // LIKE pattern of the text search
  db::Time start, end;      // the time search's bounds
  std::string where;        // the plain WHERE clause, and its parameters
  std::vector<db::Param> params;
};

// nullopt: an option outside the four with a search text.
std::optional<Search> ReadSearch(const std::string& option, const std::string& info) {
  Search s;
  if (info.empty()) return s;
  if (option == "name" || option == "module" || option == "operation") {
    s.kind = Search::kText;
    s.column = option == "name" ? "name" : option == "module" ? "module" : "operation";
    s.text = option == "name"     ? audit_tally::Text::kName
             : option == "module" ? audit_tally::Text::kModule
                                  : audit_tally::Text::kOperation;
    s.where = option == "name"     ? kNameContains
              : option == "module" ? kModuleContains
                                   : kOperationContains;
    s.pattern = "%" + db::EscapeLike(info) + "%";
    s.params.emplace_back(s.pattern);
    return s;
  }
  if (option == "time") {
    std::vector<std::string> parts = util::Split(info, '~');
    s.kind = Search::kTime;
    s.start = ParseLocalSearchTime(parts[0]);
    s.end = parts.size() > 1 ? ParseLocalSearchTime(parts[1]) : ZeroInstant();
    s.where = kCreatedBetween;
    s.params.emplace_back(s.start);
    s.params.emplace_back(s.end);
    return s;
  }
  return std::nullopt;
}

std::optional<audit_tally::Count> ReadTally(db::Pool& pool, const Search& s) {
  switch (s.kind) {
    case Search::kAll:
      return audit_tally::CountAll(pool);
    case Search::kText:
      return audit_tally::CountText(pool, s.text, s.pattern);
    case Search::kTime:
      return audit_tally::CountTime(pool, s.start, s.end);
  }
  return std::nullopt;
}

// The exact count from the tally, rebuilt once when it is missing or behind; nullopt when
// it cannot be had (the caller counts the table).
std::optional<audit_tally::Count> TallyCount(db::Pool& pool, const Search& s) {
  if (s.kind == Search::kTime && !audit_tally::CanCountTime(s.start, s.end)) return std::nullopt;
  for (int attempt = 0;; ++attempt) {
    try {
      std::optional<audit_tally::Count> c = ReadTally(pool, s);
      if (c) return c;
      LOG_WARN("audit log tally is not in step with system_log; rebuilding it");
    } catch (const db::Error& e) {
      // Out of reach: the plain count reports that. Refused: the tally may be missing.
      if (!e.FromServer()) return std::nullopt;
      LOG_WARN("audit log tally unreadable:", e.what());
    }
    if (attempt > 0 || !audit_tally::Repair(pool)) return std::nullopt;
  }
}

std::vector<SystemLog> ReadLogs(db::Pool& pool, const std::string& sql,
                                const std::vector<db::Param>& params) {
  std::vector<SystemLog> out;
  for (const db::Row& r : pool.Query(sql, params)) out.push_back(FromRow(r));
  return out;
}

// The plain statement: the page after skipping `offset` matching rows, newest first. A
// failed fetch gives an empty page.
std::vector<SystemLog> PlainPage(db::Pool& pool, const Search& s, int64_t offset, int64_t size) {
  std::vector<db::Param> params = s.params;
  params.emplace_back(size);
  params.emplace_back(offset);
  try {
    return ReadLogs(pool, kSelectLogs.sql + s.where + kNewestFirst, params);
  } catch (const std::exception& e) {
    LOG_ERROR("audit log page:", e.what());
    return {};
  }
}

// The page read with the tally's count in hand. Skipped rows are what costs, so the page
// is read from whichever end of the matching rows is nearer (oldest first from the far
// end, then turned round), along the primary key or along an index of the searched column.
// When the matches are few against the rows a walk would pass, their ids are sorted from
// the index instead.
std::vector<SystemLog> TallyPage(db::Pool& pool, const Search& s, const audit_tally::Count& c,
                                 int64_t offset, int64_t size) {
  const int64_t total = c.total;
  if (offset >= total) return {};
  const int64_t stop = size >= total - offset ? total : offset + size;
  const bool oldest_first = total - stop < offset;
  const int64_t skip = oldest_first ? total - stop : offset;
  const int64_t take = oldest_first ? stop - offset : size;
  const std::string order = oldest_first ? " ORDER BY `id` ASC" : " ORDER BY `id` DESC";

  // Rows a walk along the primary key passes for what it keeps, against rows matching.
  double span = s.kind == Search::kTime ? double(c.hi) - double(c.lo) + 1 : double(c.rows);
  double walk = (double(skip) + double(take)) * std::max(1.0, span / double(total));
  bool sort_ids = double(total) < walk;

  std::string sql;
  std::vector<db::Param> params;
  bool turned = oldest_first;
  // The ids of all matches sorted from the index, the page joined to them.
  auto by_sorted_ids = [&](const std::string& index, const std::string& where) {
    turned = false;
    params.emplace_back(size);
    params.emplace_back(offset);
    sql = kSelectLogs.sql + " JOIN (SELECT `id` FROM `system_log` FORCE INDEX (`" + index + "`)" +
          where + kNewestFirst + ") AS `page` USING (`id`) ORDER BY `id` DESC";
  };
  auto walk_along = [&](const std::string& index, const std::string& where) {
    params.emplace_back(take);
    params.emplace_back(skip);
    sql = kSelectLogs.sql + " FORCE INDEX (" + index + ")" + where + order + " LIMIT ? OFFSET ?";
  };
  std::string col = std::string("`") + s.column + "`";
  std::string like = " LOWER(" + col + ") LIKE LOWER(?) ESCAPE '!'";
  std::string text_index = std::string("system_log_") + s.column;
  switch (s.kind) {
    case Search::kAll:
      walk_along("PRIMARY", "");
      break;
    case Search::kText:
      if (c.values.size() == 1) {
        // One value: its index entries are in id order, so the walk passes no other row.
        // Equal under the collation is wider than the same text (case, trailing spaces);
        // the pattern keeps only the rows the search matches.
        params = {c.values[0], s.pattern};
        walk_along("`" + text_index + "`", " WHERE " + col + " = ? AND" + like);
      } else if (sort_ids && c.values.size() <= 100) {
        std::string in;
        for (const std::string& v : c.values) {
          in += in.empty() ? "?" : ", ?";
          params.emplace_back(v);
        }
        params.emplace_back(s.pattern);
        by_sorted_ids(text_index, " WHERE " + col + " IN (" + in + ") AND" + like);
      } else {
        params = {s.pattern};
        walk_along("PRIMARY", " WHERE" + like);
      }
      break;
    case Search::kTime:
      if (sort_ids) {
        params = {s.start, s.end};
        by_sorted_ids("system_log_created_at", " WHERE `created_at` BETWEEN ? AND ?");
      } else {
        params = {c.lo, c.hi, s.start, s.end};
        walk_along("PRIMARY", " WHERE `id` BETWEEN ? AND ? AND `created_at` BETWEEN ? AND ?");
      }
      break;
  }
  std::vector<SystemLog> rows = ReadLogs(pool, sql, params);
  if (turned) std::reverse(rows.begin(), rows.end());
  return rows;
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

  std::optional<Search> search = ReadSearch(query_option, query_info);
  if (!search) return page;  // an unknown option queries nothing: items null, total 0

  std::optional<audit_tally::Count> count = TallyCount(pool, *search);
  if (!count) {
    // No usable tally: the table itself is counted and paged, as exact and much slower.
    page.Total = pool.QueryOne(std::string(kCountLogs) + search->where, search->params).Int(0);
    page.Items = PlainPage(pool, *search, offset, page_size);
    return page;
  }
  page.Total = count->total;
  try {
    page.Items = TallyPage(pool, *search, *count, offset, page_size);
  } catch (const std::exception& e) {
    // An index the plan names may be gone: the plain statement still answers.
    LOG_ERROR("audit log page:", e.what());
    page.Items = PlainPage(pool, *search, offset, page_size);
  }
  return page;
}

}  // namespace models

#include "models/audit_tally.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "db/schema.h"
#include "util/log.h"

namespace models::audit_tally {
namespace {

constexpr int kName = 1;
constexpr int kModule = 2;
constexpr int kOperation = 3;
constexpr int kDay = 4;
constexpr int kHour = 5;
// One row, written by a trigger whose counting failed: the tally is behind until rebuilt.
constexpr int kBehind = 9;

// The low id of a row that has counted nothing: above any id.
constexpr int64_t kNoLow = int64_t{1} << 62;

// The text kinds: their column in both tables.
struct TextKind {
  int kind;
  const char* column;
};
constexpr TextKind kTextKinds[] = {{kName, "name"}, {kModule, "module"}, {kOperation, "operation"}};

// The bucket kinds: DATE_FORMAT of created_at.
struct TimeKind {
  int kind;
  const char* format;
};
constexpr TimeKind kTimeKinds[] = {{kDay, "%Y-%m-%d"}, {kHour, "%Y-%m-%d %H"}};

// Trigger names carry the version of their bodies: a server with other bodies replaces them.
constexpr const char* kTriggerPrefix = "system_log_tally_";
constexpr const char* kInsertTrigger = "system_log_tally_insert_v1";
constexpr const char* kDeleteTrigger = "system_log_tally_delete_v1";
constexpr const char* kUpdateTrigger = "system_log_tally_update_v1";

// The tally is in step: the highest id counted is the table's highest id, and no trigger
// has failed since the last rebuild.
constexpr const char* kInStep =
    "(SELECT IFNULL(MAX(`hi`), 0) FROM `system_log_tally` WHERE `kind` = 2) = "
    "(SELECT IFNULL(MAX(`id`), 0) FROM `system_log`) AND NOT EXISTS (SELECT 1 FROM "
    "`system_log_tally` WHERE `kind` = 9)";
constexpr const char* kAllRows =
    "(SELECT IFNULL(SUM(`n`), 0) FROM `system_log_tally` WHERE `kind` = 2)";

// ---- the table and its triggers ----

// A text column of "system_log" as the catalogue describes it.
struct SourceColumn {
  std::string type;  // "varchar(255)"
  std::string charset;
  std::string collation;
  int64_t octets = 0;
};
using Columns = std::map<std::string, SourceColumn>;

Columns ReadColumns(db::Session& s, const std::string& table) {
  Columns out;
  for (const db::Row& r :
       s.Query("SELECT column_name, column_type, IFNULL(character_set_name, ''), "
               "IFNULL(collation_name, ''), IFNULL(character_octet_length, 0) FROM "
               "information_schema.columns WHERE table_schema = DATABASE() AND table_name = ?",
               {table})) {
    out[r.Text(0)] = SourceColumn{r.Text(1), r.Text(2), r.Text(3), r.Int(4)};
  }
  return out;
}

// Catalogue words pasted into DDL: letters, digits, '_' and a width in parentheses.
bool PlainWord(const std::string& s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '(' || c == ')';
  });
}

// The three text columns of the source, which the tally copies so that its LIKE matches
// as the table's does. Throws when they are not plain text columns.
Columns TextSources(db::Session& s) {
  Columns all = ReadColumns(s, "system_log");
  Columns out;
  for (const TextKind& k : kTextKinds) {
    auto it = all.find(k.column);
    if (it == all.end() || !PlainWord(it->second.type) || !PlainWord(it->second.charset) ||
        !PlainWord(it->second.collation)) {
      throw db::Error(std::string("system_log.") + k.column + " is not a text column");
    }
    out[k.column] = it->second;
  }
  return out;
}

int64_t ValueWidth(const Columns& sources) {
  int64_t width = 16;  // room for the bucket texts
  for (const auto& [name, c] : sources) width = std::max(width, c.octets);
  return std::min<int64_t>(width, 3000);  // within InnoDB's key length
}

std::string TallyDdl(const Columns& sources) {
  std::string sql =
      "CREATE TABLE `system_log_tally` (\n"
      "    `kind` tinyint NOT NULL,\n"
      "    `val` varbinary(" +
      std::to_string(ValueWidth(sources)) +
      ") NOT NULL,\n"
      "    `slot` tinyint NOT NULL,\n"
      "    `n` bigint NOT NULL,\n"
      "    `lo` bigint NOT NULL,\n"
      "    `hi` bigint NOT NULL,\n";
  for (const TextKind& k : kTextKinds) {
    const SourceColumn& c = sources.at(k.column);
    sql += std::string("    `") + k.column + "` " + c.type + " CHARACTER SET " + c.charset +
           " COLLATE " + c.collation + " NULL,\n";
  }
  sql += "    PRIMARY KEY (`kind`, `val`, `slot`)\n) ENGINE=InnoDB";
  return sql;
}

// Whether the existing tally has the layout TallyDdl would give it.
bool TallyMatches(const Columns& tally, const Columns& sources) {
  for (const char* c : {"kind", "slot", "n", "lo", "hi"}) {
    if (!tally.count(c)) return false;
  }
  auto val = tally.find("val");
  if (val == tally.end() ||
      val->second.type != "varbinary(" + std::to_string(ValueWidth(sources)) + ")") {
    return false;
  }
  for (const TextKind& k : kTextKinds) {
    auto t = tally.find(k.column);
    const SourceColumn& s = sources.at(k.column);
    if (t == tally.end() || t->second.type != s.type || t->second.charset != s.charset ||
        t->second.collation != s.collation) {
      return false;
    }
  }
  return true;
}

std::string SlotExpr() { return "CONNECTION_ID() % " + std::to_string(kSlots); }

// The upsert adding row `r` ("NEW") to its five tally rows, or taking it away ("OLD").
std::string TallyRow(const std::string& r, bool add) {
  std::string n = add ? "1" : "-1";
  std::string lo = add ? r + ".`id`" : std::to_string(kNoLow);
  std::string hi = add ? r + ".`id`" : "0";
  std::string tail = ", " + SlotExpr() + ", " + n + ", " + lo + ", " + hi + ", ";
  std::string sql =
      "INSERT INTO `system_log_tally` (`kind`, `val`, `slot`, `n`, `lo`, `hi`, `name`, "
      "`module`, `operation`) VALUES\n";
  sql += "      (1, " + r + ".`name`" + tail + r + ".`name`, NULL, NULL),\n";
  sql += "      (2, " + r + ".`module`" + tail + "NULL, " + r + ".`module`, NULL),\n";
  sql += "      (3, " + r + ".`operation`" + tail + "NULL, NULL, " + r + ".`operation`),\n";
  sql += "      (4, IFNULL(DATE_FORMAT(" + r + ".`created_at`, '%Y-%m-%d'), '')" + tail +
         "NULL, NULL, NULL),\n";
  sql += "      (5, IFNULL(DATE_FORMAT(" + r + ".`created_at`, '%Y-%m-%d %H'), '')" + tail +
         "NULL, NULL, NULL)\n";
  sql += add ? "    ON DUPLICATE KEY UPDATE `n` = `n` + 1, `lo` = LEAST(`lo`, VALUES(`lo`)), "
               "`hi` = GREATEST(`hi`, VALUES(`hi`));\n"
             : "    ON DUPLICATE KEY UPDATE `n` = `n` - 1;\n";
  return sql;
}

// A failed count must not fail the row change (an audit record is worth more than its
// count): it is noted instead, and the readers rebuild the tally.
constexpr const char* kOnFailure =
    "  DECLARE CONTINUE HANDLER FOR SQLEXCEPTION\n"
    "  BEGIN\n"
    "    DECLARE CONTINUE HANDLER FOR SQLEXCEPTION BEGIN END;\n"
    "    INSERT INTO `system_log_tally` (`kind`, `val`, `slot`, `n`, `lo`, `hi`)\n"
    "      VALUES (9, '', 0, 1, 0, 0) ON DUPLICATE KEY UPDATE `n` = `n` + 1;\n"
    "  END;\n";

std::string TriggerDdl(const char* name, const char* event, const std::string& body) {
  return std::string("CREATE OR REPLACE TRIGGER `") + name + "` AFTER " + event +
         " ON `system_log` FOR EACH ROW\nBEGIN\n" + kOnFailure + body + "END";
}

std::vector<std::pair<const char*, std::string>> Triggers() {
  std::string changed =
      "  IF NOT (OLD.`id` <=> NEW.`id` AND OLD.`created_at` <=> NEW.`created_at`"
      " AND CAST(OLD.`name` AS BINARY) <=> CAST(NEW.`name` AS BINARY)"
      " AND CAST(OLD.`module` AS BINARY) <=> CAST(NEW.`module` AS BINARY)"
      " AND CAST(OLD.`operation` AS BINARY) <=> CAST(NEW.`operation` AS BINARY)) THEN\n";
  return {
      {kInsertTrigger, TriggerDdl(kInsertTrigger, "INSERT", "    " + TallyRow("NEW", true))},
      {kDeleteTrigger, TriggerDdl(kDeleteTrigger, "DELETE", "    " + TallyRow("OLD", false))},
      {kUpdateTrigger, TriggerDdl(kUpdateTrigger, "UPDATE",
                                  changed + "    " + TallyRow("OLD", false) + "    " +
                                      TallyRow("NEW", true) + "  END IF;\n")},
  };
}

// ---- bringing the tally in step ----

using Key = std::pair<int, std::string>;  // kind, value bytes

struct Counted {
  int64_t n = 0;
  int64_t lo = kNoLow;
  int64_t hi = 0;
  std::string text;
};

// The rows' own counts, read by the caller inside a snapshot. Groups by exact bytes:
// with the column's "nopad_bin" collation where the server has it (far faster than
// grouping by a binary cast).
void CountRows(db::Session& s, const Columns& sources, std::map<Key, Counted>* out) {
  std::vector<std::string> nopad;
  for (const db::Row& r : s.Query("SELECT collation_name FROM information_schema.collations WHERE "
                                  "collation_name LIKE '%\\_nopad\\_bin'")) {
    nopad.push_back(r.Text(0));
  }
  for (const TextKind& k : kTextKinds) {
    std::string col = std::string("`") + k.column + "`";
    std::string exact = sources.at(k.column).charset + "_nopad_bin";
    std::string group = std::find(nopad.begin(), nopad.end(), exact) != nopad.end()
                            ? col + " COLLATE " + exact
                            : "CAST(" + col + " AS BINARY)";
    std::string sql = "SELECT MAX(CAST(" + col +
                      " AS BINARY)), COUNT(*), MIN(`id`), MAX(`id`), MAX(" + col +
                      ") FROM `system_log` GROUP BY " + group;
    for (const db::Row& r : s.Query(sql)) {
      (*out)[{k.kind, r.Text(0)}] = Counted{r.Int(1), r.Int(2), r.Int(3), r.Text(4)};
    }
  }
  for (const TimeKind& k : kTimeKinds) {
    std::string sql = std::string("SELECT IFNULL(DATE_FORMAT(`created_at`, '") + k.format +
                      "'), ''), COUNT(*), MIN(`id`), MAX(`id`) FROM `system_log` GROUP BY 1";
    for (const db::Row& r : s.Query(sql)) {
      (*out)[{k.kind, r.Text(0)}] = Counted{r.Int(1), r.Int(2), r.Int(3), ""};
    }
  }
}

// Makes the tally equal the rows' counts, while other sessions keep writing.
//
// The triggers are in place before the snapshot S is taken (creating one waits for every
// transaction that wrote the table without it). Every change after S is then counted by
// the triggers into the tally, so rows(now) = rows(S) + tally(now) - tally(S), where
// rows(S) and tally(S) are read in S: adding rows(S) - tally(S) to the tally, whatever it
// held, leaves it exact. Only one session does this at a time (the caller's lock).
void Rebuild(db::Session& s, const Columns& sources) {
  s.Exec("DELETE FROM `system_log_tally` WHERE `kind` = 9");
  std::map<Key, Counted> rows;
  std::map<Key, int64_t> tally;
  s.Exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");  // the next one only
  s.Exec("START TRANSACTION WITH CONSISTENT SNAPSHOT");
  CountRows(s, sources, &rows);
  for (const db::Row& r : s.Query("SELECT `kind`, `val`, SUM(`n`) FROM `system_log_tally` WHERE "
                                  "`kind` BETWEEN 1 AND 5 GROUP BY `kind`, `val`")) {
    tally[{int(r.Int(0)), r.Text(1)}] = r.Int(2);
  }
  s.Exec("COMMIT");

  // Corrections in key order, as the triggers take their rows, so that the two never wait
  // on each other in a circle.
  std::map<Key, Counted> fix = rows;
  for (auto& [key, c] : fix) {
    auto t = tally.find(key);
    if (t != tally.end()) c.n -= t->second;
  }
  for (const auto& [key, n] : tally) {
    if (!rows.count(key) && n != 0) fix[key] = Counted{-n, kNoLow, 0, ""};
  }
  constexpr size_t kBatch = 200;
  s.Exec("START TRANSACTION");
  auto it = fix.begin();
  while (it != fix.end()) {
    std::string sql =
        "INSERT INTO `system_log_tally` (`kind`, `val`, `slot`, `n`, `lo`, `hi`, `name`, "
        "`module`, `operation`) VALUES ";
    std::vector<db::Param> params;
    for (size_t i = 0; i < kBatch && it != fix.end(); ++i, ++it) {
      const auto& [key, c] = *it;
      sql += i ? ", (?, ?, 0, ?, ?, ?, ?, ?, ?)" : "(?, ?, 0, ?, ?, ?, ?, ?, ?)";
      params.emplace_back(int64_t{key.first});
      params.emplace_back(key.second);
      params.emplace_back(c.n);
      params.emplace_back(c.lo);
      params.emplace_back(c.hi);
      for (int kind : {kName, kModule, kOperation}) {
        if (key.first == kind) {
          params.emplace_back(c.text);
        } else {
          params.emplace_back(db::Null{});
        }
      }
    }
    sql +=
        " ON DUPLICATE KEY UPDATE `n` = `n` + VALUES(`n`), `lo` = LEAST(`lo`, VALUES(`lo`)), "
        "`hi` = GREATEST(`hi`, VALUES(`hi`))";
    s.Exec(sql, params);
  }
  s.Exec("COMMIT");

  // The highest id counted comes down to the table's own (rows deleted since, or a table
  // emptied): read under a share lock, which waits for the writes in flight and holds off
  // new ones at the end of the table until the commit, so no id above it is counted yet
  // unseen.
  s.Exec("START TRANSACTION");
  int64_t top =
      s.QueryOne("SELECT IFNULL(MAX(`id`), 0) FROM `system_log` LOCK IN SHARE MODE").Int(0);
  s.Exec("UPDATE `system_log_tally` SET `hi` = LEAST(`hi`, ?) WHERE `kind` = 2", {top});
  s.Exec("COMMIT");
}

enum class Check { kQuick, kFull };

bool InStep(db::Session& s, Check check) {
  std::string sql = std::string("SELECT ") + kInStep;
  if (check == Check::kFull) {
    sql += std::string(" AND (SELECT COUNT(*) FROM `system_log`) = ") + kAllRows;
  }
  return s.QueryOne(sql).Int(0) == 1;
}

// Serialises the upkeep within the process; the advisory lock does it between processes.
std::mutex& UpkeepMutex() {
  static std::mutex mu;
  return mu;
}

// Creates or replaces what is missing or out of date, then checks the tally and rebuilds
// it when needed. Returns whether it is in step at the end.
bool Upkeep(db::Pool& pool, Check check) {
  std::lock_guard guard(UpkeepMutex());
  bool in_step = false;
  pool.WithSession([&](db::Session& s) {
    if (s.QueryOne("SELECT GET_LOCK(CONCAT('binnacle_tally_', MD5(DATABASE())), 120)").Int(0) !=
        1) {
      throw db::Error("audit log tally: another server holds its lock");
    }
    bool changed = false;
    Columns sources = TextSources(s);
    Columns tally = ReadColumns(s, "system_log_tally");
    if (!tally.empty() && !TallyMatches(tally, sources)) {
      std::string sql = "DROP TABLE `system_log_tally`";
      db::PrintSyncStatement("drop table `system_log_tally` (its layout is out of date)\n    " +
                             sql + ";");
      s.Exec(sql);
      tally.clear();
    }
    if (tally.empty()) {
      std::string sql = TallyDdl(sources);
      db::PrintSyncStatement("create table `system_log_tally` \n    " + sql + ";");
      s.Exec(sql);
      changed = true;
    }
    std::string user = s.QueryOne("SELECT CURRENT_USER()").Text(0);
    std::map<std::string, std::string> have;  // trigger -> definer
    for (const db::Row& r :
         s.Query("SELECT trigger_name, definer FROM information_schema.triggers WHERE "
                 "trigger_schema = DATABASE() AND event_object_table = 'system_log'")) {
      have[r.Text(0)] = r.Text(1);
    }
    auto triggers = Triggers();
    for (const auto& [name, definer] : have) {
      bool ours = name.rfind(kTriggerPrefix, 0) == 0;
      bool current = std::any_of(triggers.begin(), triggers.end(),
                                 [&](const auto& t) { return name == t.first; });
      if (ours && !current) {
        std::string sql = "DROP TRIGGER `" + name + "`";
        db::PrintSyncStatement("drop trigger `" + name + "`\n    " + sql + ";");
        s.Exec(sql);
      }
    }
    for (const auto& [name, sql] : triggers) {
      auto h = have.find(name);
      // A trigger runs as its definer: one left by a database user that no longer exists
      // would fail every insert.
      if (h != have.end() && h->second == user) continue;
      db::PrintSyncStatement(std::string("create trigger `") + name + "` for table `system_log`\n" +
                             sql + ";");
      s.Exec(sql);
      changed = true;
    }
    if (changed || !InStep(s, check)) {
      db::PrintSyncStatement("count `system_log` into `system_log_tally`");
      Rebuild(s, sources);
    }
    in_step = InStep(s, Check::kQuick);
    s.Query("SELECT RELEASE_LOCK(CONCAT('binnacle_tally_', MD5(DATABASE())))");
  });
  return in_step;
}

// Whole hours and days of stored wall time (seconds since the epoch read in +08:00).
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// The stored text of wall second `w`: "YYYY-MM-DD HH:MM:SS", empty outside years 1-9999.
std::string WallText(int64_t w) {
  std::string t = db::Time::FromUnix(w - db::kStoreOffsetSeconds).DatetimeText();
  return t.size() == 19 ? t : std::string();
}

std::optional<Count> InStepOrNot(const db::Row& r, size_t in_step_col, Count c) {
  if (r.Int(in_step_col) != 1) return std::nullopt;
  return c;
}

}  // namespace

void Sync(db::Pool& pool) {
  if (!Upkeep(pool, Check::kFull)) {
    throw db::Error("audit log tally: not in step with system_log after a rebuild");
  }
}

bool Repair(db::Pool& pool) {
  try {
    return Upkeep(pool, Check::kQuick);
  } catch (const std::exception& e) {
    LOG_ERROR("audit log tally:", e.what());
    return false;
  }
}

std::optional<Count> CountAll(db::Pool& pool) {
  db::Row r = pool.QueryOne(std::string("SELECT ") + kAllRows + ", " + kInStep);
  Count c;
  c.rows = c.total = r.Int(0);
  return InStepOrNot(r, 1, c);
}

std::optional<Count> CountText(db::Pool& pool, Text column, const std::string& pattern) {
  const TextKind& k = kTextKinds[column == Text::kName ? 0 : column == Text::kModule ? 1 : 2];
  std::string col = std::string("`") + k.column + "`";
  std::string sql =
      std::string("SELECT 0, NULL, ") + kAllRows + ", " + kInStep + " UNION ALL SELECT 1, MAX(" +
      col + "), SUM(`n`), NULL FROM `system_log_tally` WHERE `kind` = " + std::to_string(k.kind) +
      " AND LOWER(" + col + ") LIKE LOWER(?) ESCAPE '!' GROUP BY `val` HAVING SUM(`n`) <> 0";
  Count c;
  bool in_step = false;
  for (const db::Row& r : pool.Query(sql, {pattern})) {
    if (r.Int(0) == 0) {
      c.rows = r.Int(2);
      in_step = r.Int(3) == 1;
    } else {
      c.values.push_back(r.Text(1));
      c.total += r.Int(2);
    }
  }
  if (!in_step) return std::nullopt;
  return c;
}

bool CanCountTime(const db::Time& start, const db::Time& end) {
  return !WallText(start.unix_seconds + db::kStoreOffsetSeconds).empty() &&
         !WallText(end.unix_seconds + db::kStoreOffsetSeconds).empty();
}

std::optional<Count> CountTime(db::Pool& pool, const db::Time& start, const db::Time& end) {
  if (!CanCountTime(start, end)) throw std::invalid_argument("time outside the buckets");
  int64_t wa = start.unix_seconds + db::kStoreOffsetSeconds;
  int64_t wb = end.unix_seconds + db::kStoreOffsetSeconds;
  auto hour_label = [](int64_t h) { return WallText(h * 3600).substr(0, 13); };
  auto day_label = [](int64_t d) { return WallText(d * 86400).substr(0, 10); };
  auto at = [](int64_t w) { return db::Param(db::Time::FromUnix(w - db::kStoreOffsetSeconds)); };

  // [wa, wb] is cut into whole days, whole hours beside them, and at most two partial
  // hours at the ends, which the created_at index counts.
  int64_t ha = FloorDiv(wa, 3600), hb = FloorDiv(wb, 3600);
  bool head_part = wa - ha * 3600 != 0;
  bool tail_part = wb + 1 - (hb + 1) * 3600 != 0;
  db::Param none = db::Null{};
  db::Param edge1_from = none, edge1_to = none, edge2_from = none, edge2_to = none;
  std::string skip1 = "-", skip2 = "-";  // partial hours, summed by the index instead
  int64_t h1 = ha, h2 = hb;
  if (wa > wb) {
    h1 = 1;
    h2 = 0;  // nothing
  } else if (ha == hb && (head_part || tail_part)) {
    edge1_from = at(wa);
    edge1_to = at(wb);
    skip1 = hour_label(ha);
  } else {
    if (head_part) {
      edge1_from = at(wa);
      edge1_to = at(ha * 3600 + 3599);
      skip1 = hour_label(ha);
      h1 = ha + 1;
    }
    if (tail_part) {
      edge2_from = at(hb * 3600);
      edge2_to = at(wb);
      skip2 = hour_label(hb);
      h2 = hb - 1;
    }
  }
  // Whole days within the whole hours [h1, h2]; the hour rows read are those of [ha, hb]
  // outside them (partial ones included, for the id bounds).
  int64_t d1 = CeilDiv(h1, 24), d2 = FloorDiv(h2 + 1, 24) - 1;
  std::string day_from = "1", day_to = "0";  // an empty range
  std::string hours1_from = hour_label(ha), hours1_to = hour_label(hb);
  std::string hours2_from = "1", hours2_to = "0";
  if (wa > wb) {
    hours1_from = "1";
    hours1_to = "0";
  } else if (h1 <= h2 && d1 <= d2) {
    day_from = day_label(d1);
    day_to = day_label(d2);
    hours1_to = hour_label(d1 * 24 - 1);
    if (d1 * 24 - 1 < ha) hours1_to = "0";
    hours2_from = hour_label((d2 + 1) * 24);
    hours2_to = hour_label(hb);
    if ((d2 + 1) * 24 > hb) hours2_from = "1", hours2_to = "0";
  }

  std::string sql =
      std::string("SELECT ") + kAllRows + ", " + kInStep +
      ", IFNULL(SUM(IF(`kind` = 5 AND `val` IN (?, ?), 0, `n`)), 0), IFNULL(MIN(`lo`), 0), "
      "IFNULL(MAX(`hi`), 0), "
      "(SELECT COUNT(*) FROM `system_log` WHERE `created_at` BETWEEN ? AND ?), "
      "(SELECT COUNT(*) FROM `system_log` WHERE `created_at` BETWEEN ? AND ?) "
      "FROM `system_log_tally` WHERE (`kind` = 4 AND `val` BETWEEN ? AND ?) OR "
      "(`kind` = 5 AND `val` BETWEEN ? AND ?) OR (`kind` = 5 AND `val` BETWEEN ? AND ?)";
  db::Row r =
      pool.QueryOne(sql, {skip1, skip2, edge1_from, edge1_to, edge2_from, edge2_to, day_from,
                          day_to, hours1_from, hours1_to, hours2_from, hours2_to});
  Count c;
  c.rows = r.Int(0);
  c.total = r.Int(2) + r.Int(5) + r.Int(6);
  c.lo = r.Int(3);
  c.hi = r.Int(4);
  return InStepOrNot(r, 1, c);
}

}  // namespace models::audit_tally

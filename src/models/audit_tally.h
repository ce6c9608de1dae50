// Running counts of the audit log, so that its list answers "total" without counting the
// table: table "system_log_tally", kept by triggers on "system_log".
//
// The triggers add and subtract in the transaction of the row change itself, so a count
// read in one statement agrees with the rows any statement sees at that moment, whatever
// wrote them: this server, another server sharing the database, an older server without
// this code, or someone deleting rows by hand. Ids committed out of order do not matter,
// as nothing is keyed by an id horizon.
//
// Layout: one row per (kind, value, slot). Kinds: the name, module and operation texts
// (value: the text's bytes, beside the text in a column of the source's collation, which
// the searches match on), and the day and the hour of created_at (value "YYYY-MM-DD" and
// "YYYY-MM-DD HH", the stored wall time; "" when NULL). Each row also holds the lowest and
// highest id it has counted: for the time buckets they bound where a time search's rows
// lie; the highest id over the module rows equals the table's highest id while the tally
// is in step (a row written without the triggers, a table emptied by TRUNCATE, breaks
// that). Concurrent writers land on different slots (connection id modulo kSlots), so
// they do not queue on one hot row; the readers add up the slots.
//
// Thread safety: every function may be called concurrently, also from several processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace models::audit_tally {

constexpr int kSlots = 4;

// The synchronisation step (db::RegisterSyncStep): creates the tally and its triggers when
// missing or out of date, checks the tally against a full count of the table, and brings
// it in step when it is not. Prints what it changes; throws db::Error.
void Sync(db::Pool& pool);

// Brings the tally in step after a read found it unusable (missing, or behind the table),
// without the full count. Returns whether it is usable now. Never throws.
bool Repair(db::Pool& pool);

// What a read of the tally found.
struct Count {
  int64_t rows = 0;   // rows of the table
  int64_t total = 0;  // rows matching the search
  // Text searches: the distinct matching values (a value differing from another one only
  // in case or trailing spaces is listed apart).
  std::vector<std::string> values;
  // Time searches: every matching row has lo <= id <= hi.
  int64_t lo = 0;
  int64_t hi = 0;
};

enum class Text { kName, kModule, kOperation };

// Exact counts, or nullopt when the tally is not in step with the table (see Repair).
// Throw db::Error when the statement fails (a missing tally included).
std::optional<Count> CountAll(db::Pool& pool);
// Rows whose text contains `pattern`, a LIKE pattern with '!' as escape, ignoring case as
// LOWER(column) LIKE LOWER(pattern) does on the table itself.
std::optional<Count> CountText(db::Pool& pool, Text column, const std::string& pattern);
// Rows whose created_at lies within [start, end] (both set, whole seconds), when
// CanCountTime says the buckets can name both.
std::optional<Count> CountTime(db::Pool& pool, const db::Time& start, const db::Time& end);
bool CanCountTime(const db::Time& start, const db::Time& end);  // both within years 1-9999

}  // namespace models::audit_tally

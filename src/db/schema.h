// Table synchronisation: the declared tables of the stored records, created when missing
// and extended with missing columns; nothing is ever dropped or changed. Each statement
// run is printed to standard output.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace db {

enum class ColumnType { kInteger, kDouble, kDatetime, kVarchar };

struct Column {
  std::string name;
  ColumnType type = ColumnType::kVarchar;
  int width = 255;  // varchar only
  bool nullable = false;
  bool primary = false;  // integer AUTO_INCREMENT NOT NULL PRIMARY KEY
};

// A secondary (non-unique) index, created when no index of its name exists.
struct Index {
  std::string name;
  std::vector<std::string> columns;
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<Index> indexes = {};
};

class Pool;

// A step run after the tables are synchronised, for what a plain table description does
// not hold (helper tables kept by triggers, say). It prints what it changes, does nothing
// when everything is in place, and throws on failure.
using SyncStep = std::function<void(Pool&)>;

// Adds a table to the registry (start-up, before SyncTables). Not thread-safe.
void RegisterTable(Table t);
// Adds a step run, in registration order, after every table. Not thread-safe.
void RegisterSyncStep(SyncStep step);
const std::vector<Table>& RegisteredTables();
void ClearRegisteredTables();  // tables and steps; tests

// The column definition text, e.g. "`name` varchar(255) NOT NULL DEFAULT ''".
std::string ColumnDefinition(const Column& c);
std::string CreateTableSql(const Table& t);

// Synchronises every registered table on `pool` (missing tables, columns and indexes),
// then runs the registered steps. Logs the error and returns false on failure.
bool SyncTables(Pool& pool);

// Prints one line to standard output, as the synchronisation reports what it runs.
void PrintSyncStatement(const std::string& text);

}  // namespace db

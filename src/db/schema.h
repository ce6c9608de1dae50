// Table synchronisation: the declared tables of the stored records, created when missing
// and extended with missing columns; nothing is ever dropped or changed. Each statement
// run is printed to standard output.
#pragma once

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

struct Table {
  std::string name;
  std::vector<Column> columns;
};

// Adds a table to the registry (start-up, before SyncTables). Not thread-safe.
void RegisterTable(Table t);
const std::vector<Table>& RegisteredTables();
void ClearRegisteredTables();  // tests

// The column definition text, e.g. "`name` varchar(255) NOT NULL DEFAULT ''".
std::string ColumnDefinition(const Column& c);
std::string CreateTableSql(const Table& t);

// Synchronises every registered table on `pool`. Logs the error and returns false on
// failure.
class Pool;
bool SyncTables(Pool& pool);

}  // namespace db

/*
 * Checks the SQL text built for column definitions and whole tables, the escaping of LIKE
 * patterns, and the text of the error for a missing row. The expected strings are compared
 * exactly, down to spaces and line breaks.
 */
#include "db/schema.h"

#include <gtest/gtest.h>

#include "db/db.h"

namespace db {
namespace {

// The initializers are positional: name, type, length, nullable, then the auto-increment key.
// Nullable drops both NOT NULL and the default, as for `port`. A datetime that is not nullable
// gets NOT NULL but no default, unlike numbers and varchars.
TEST(ColumnDefinition, FollowsTheOrmTypesAndDefaults) {
  struct Case {
    Column c;
    std::string sql;
  } cases[] = {
      {{"id", ColumnType::kInteger, 0, false, true},
       "`id` integer AUTO_INCREMENT NOT NULL PRIMARY KEY"},
      {{"gender", ColumnType::kInteger}, "`gender` integer NOT NULL DEFAULT 0"},
      {{"port", ColumnType::kInteger, 0, true}, "`port` integer"},
      {{"total_cpu", ColumnType::kDouble}, "`total_cpu` double precision NOT NULL DEFAULT 0"},
      {{"created_at", ColumnType::kDatetime, 0, true}, "`created_at` datetime"},
      {{"created_at", ColumnType::kDatetime, 0, false}, "`created_at` datetime NOT NULL"},
      {{"name", ColumnType::kVarchar, 255}, "`name` varchar(255) NOT NULL DEFAULT ''"},
      {{"join_status", ColumnType::kVarchar, 50}, "`join_status` varchar(50) NOT NULL DEFAULT ''"},
      {{"token", ColumnType::kVarchar, 1000, true}, "`token` varchar(1000)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ColumnDefinition(c.c), c.sql);
}

TEST(CreateTableSql, ListsColumnsInOrder) {
  Table t{"t", {{"id", ColumnType::kInteger, 0, false, true}, {"a", ColumnType::kVarchar, 10}}};
  EXPECT_EQ(
      CreateTableSql(t),
      "CREATE TABLE IF NOT EXISTS `t` (\n    `id` integer AUTO_INCREMENT NOT NULL PRIMARY "
      "KEY,\n    `a` varchar(10) NOT NULL DEFAULT ''\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
}

// The escape character must be escaped as well: in "50%_off!" the "%", "_" and final "!" each gain
// a leading "!". Otherwise a literal "!" would be read as the start of an escape.
TEST(EscapeLike, MakesWildcardsLiteral) {
  EXPECT_EQ(EscapeLike("50%_off!"), "50!%!_off!!");
  EXPECT_EQ(EscapeLike("a\\b'c\""), "a\\b'c\"");  // not special with ESCAPE '!'
}

TEST(NoRowError, HasTheOrmText) { EXPECT_STREQ(NoRowError().what(), "<QuerySeter> no row found"); }

}  // namespace
}  // namespace db

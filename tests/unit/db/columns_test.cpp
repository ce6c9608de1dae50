/*
 * Checks how a table of column names and member pointers becomes SQL text, and how the same column
 * lists move values between rows and records. All, Pick and AllBut choose columns from the table,
 * and the statement builders print them in the chosen order. ReadRow and Params walk such a list
 * by position, so a row or parameter set must be paired with the list its statement was built
 * from.
 */
#include "db/columns.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Rec inherits Id, so &Rec::Id has the type of a pointer to a member of Head. The column table
// must accept it beside Rec's own members.
struct Head {
  int64_t Id = 0;
};
struct Rec : Head {
  std::string Name;
  double Size = 0;
  db::Time At;
  int64_t Count = 0;
};

const db::Column<Rec> kRecTable[] = {
    {"id", &Rec::Id}, {"name", &Rec::Name},   {"size", &Rec::Size},
    {"at", &Rec::At}, {"count", &Rec::Count},
};

// The statements are the text the stored records always sent (and dev mode prints).
TEST(ColumnsTest, StatementsListTheColumnsInTheOrderGiven) {
  // Pick keeps the order of the names it is given, not the table's: "count", "id" stays that way
  // round. UpdateById adds a placeholder for the id after the picked columns, so two columns need
  // three values.
  struct Case {
    db::Statement<Rec> st;
    std::string sql;
  } cases[] = {
      {db::Select("rec", db::All<Rec>(kRecTable), " WHERE `id` = ?"),
       "SELECT `id`, `name`, `size`, `at`, `count` FROM `rec` WHERE `id` = ?"},
      {db::Select("rec", db::Pick<Rec>(kRecTable, {"count", "id"})),
       "SELECT `count`, `id` FROM `rec`"},
      {db::Insert("rec", db::AllBut<Rec>(kRecTable, {"id", "at"})),
       "INSERT INTO `rec` (`name`, `size`, `count`) VALUES (?, ?, ?)"},
      {db::UpdateById("rec", db::Pick<Rec>(kRecTable, {"size", "name"})),
       "UPDATE `rec` SET `size` = ?, `name` = ? WHERE `id` = ?"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.st.sql, c.sql);
  EXPECT_THROW(db::Pick<Rec>(kRecTable, {"nope"}), std::logic_error);
}

// A row is read, and parameters are written, in the statement's own column order.
TEST(ColumnsTest, RowsAndParametersFollowTheStatementsColumns) {
  db::Columns<Rec> cols = db::Pick<Rec>(kRecTable, {"count", "name", "at", "size", "id"});
  // The values are text in the order of cols, with nullopt as the NULL for "at". Matching by table
  // order instead would put "7" into Id.
  db::Row row{{"7", "disk", std::nullopt, "1.5", "42"}};
  Rec r;
  db::ReadRow(row, cols, &r);
  EXPECT_EQ(r.Count, 7);
  EXPECT_EQ(r.Name, "disk");
  EXPECT_EQ(r.Size, 1.5);
  EXPECT_EQ(r.Id, 42);

  std::vector<db::Param> params = db::Params(r, db::Pick<Rec>(kRecTable, {"name", "id", "size"}));
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(std::get<std::string>(params[0]), "disk");
  EXPECT_EQ(std::get<int64_t>(params[1]), 42);
  EXPECT_EQ(std::get<double>(params[2]), 1.5);
}

}  // namespace

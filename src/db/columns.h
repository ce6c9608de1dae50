// A stored record's columns declared once: each column's name and the member it is read into
// and written from. Every statement of a record takes its column list, its placeholders or
// assignments, its parameters and its row decoding from the same table (or from one list of
// names picked from it), so a column order cannot differ between what is selected and what
// is read, or between the names and the values written.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "db/db.h"

namespace db {

template <class T>
struct Column {
  std::string_view name;
  std::variant<int64_t T::*, double T::*, std::string T::*, Time T::*> member;
};

// Columns picked from a table, in the order a statement uses them.
template <class T>
using Columns = std::vector<const Column<T>*>;

// Every column of `table`, in its order.
template <class T>
Columns<T> All(std::span<const Column<T>> table) {
  Columns<T> out;
  for (const Column<T>& c : table) out.push_back(&c);
  return out;
}

// The columns named, in the order given. A name the table lacks is a programming error:
// std::logic_error, at the statement's first build.
template <class T>
Columns<T> Pick(std::span<const Column<T>> table, std::initializer_list<std::string_view> names) {
  Columns<T> out;
  for (std::string_view name : names) {
    const Column<T>* found = nullptr;
    for (const Column<T>& c : table) {
      if (c.name == name) found = &c;
    }
    if (!found) throw std::logic_error("no column " + std::string(name));
    out.push_back(found);
  }
  return out;
}

// Every column of `table` but those named, in the table's order.
template <class T>
Columns<T> AllBut(std::span<const Column<T>> table, std::initializer_list<std::string_view> names) {
  Columns<T> out;
  for (const Column<T>& c : table) {
    bool skip = false;
    for (std::string_view name : names) skip = skip || c.name == name;
    if (!skip) out.push_back(&c);
  }
  return out;
}

// "`a`, `b`"
template <class T>
std::string NameList(const Columns<T>& cols) {
  std::string out;
  for (const Column<T>* c : cols) {
    if (!out.empty()) out += ", ";
    out += "`" + std::string(c->name) + "`";
  }
  return out;
}

// "?, ?"
template <class T>
std::string Placeholders(const Columns<T>& cols) {
  std::string out;
  for (size_t i = 0; i < cols.size(); ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

// "`a` = ?, `b` = ?"
template <class T>
std::string Assignments(const Columns<T>& cols) {
  std::string out;
  for (const Column<T>* c : cols) {
    if (!out.empty()) out += ", ";
    out += "`" + std::string(c->name) + "` = ?";
  }
  return out;
}

// A statement and the columns it lists, in the order of its placeholders or of its result.
template <class T>
struct Statement {
  Columns<T> columns;
  std::string sql;
};

// "SELECT `a`, `b` FROM `table`" followed by `rest` (WHERE and so on).
template <class T>
Statement<T> Select(std::string_view table, Columns<T> cols, std::string_view rest = "") {
  std::string sql = "SELECT " + NameList(cols) + " FROM `" + std::string(table) + "`";
  sql += rest;
  return {std::move(cols), std::move(sql)};
}

// "INSERT INTO `table` (`a`, `b`) VALUES (?, ?)"
template <class T>
Statement<T> Insert(std::string_view table, Columns<T> cols) {
  std::string sql = "INSERT INTO `" + std::string(table) + "` (" + NameList(cols) + ") VALUES (" +
                    Placeholders(cols) + ")";
  return {std::move(cols), std::move(sql)};
}

// "UPDATE `table` SET `a` = ?, `b` = ? WHERE `id` = ?": the columns' values, then the id.
template <class T>
Statement<T> UpdateById(std::string_view table, Columns<T> cols) {
  std::string sql =
      "UPDATE `" + std::string(table) + "` SET " + Assignments(cols) + " WHERE `id` = ?";
  return {std::move(cols), std::move(sql)};
}

// The values of `cols` in `record`, appended to `params` in their order.
template <class T>
void AppendParams(const T& record, const Columns<T>& cols, std::vector<Param>* params) {
  for (const Column<T>* c : cols) {
    std::visit([&](auto member) { params->emplace_back(record.*member); }, c->member);
  }
}

template <class T>
std::vector<Param> Params(const T& record, const Columns<T>& cols) {
  std::vector<Param> params;
  params.reserve(cols.size());
  AppendParams(record, cols, &params);
  return params;
}

// Runs an UpdateById statement on `pool` with `record`'s values and `id`; the number of
// rows changed. Throws db::Error.
template <class T>
int64_t ExecUpdate(Pool& pool, const Statement<T>& st, const T& record, int64_t id) {
  std::vector<Param> params = Params(record, st.columns);
  params.emplace_back(id);
  return pool.Exec(st.sql, params).affected_rows;
}

// Column i of `row` into the member of cols[i] (Row's rules for NULL and bad text).
template <class T>
void ReadRow(const Row& row, const Columns<T>& cols, T* record) {
  for (size_t i = 0; i < cols.size(); ++i) {
    std::visit(
        [&](auto member) {
          using V = std::remove_reference_t<decltype(record->*member)>;
          if constexpr (std::is_same_v<V, int64_t>) {
            record->*member = row.Int(i);
          } else if constexpr (std::is_same_v<V, double>) {
            record->*member = row.Double(i);
          } else if constexpr (std::is_same_v<V, std::string>) {
            record->*member = row.Text(i);
          } else {
            record->*member = row.Datetime(i);
          }
        },
        cols[i]->member);
  }
}

}  // namespace db

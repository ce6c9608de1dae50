/*
 * Reads and writes node login records through SQL statements built once from a single column
 * table. Reads fill a Node by the same column list that produced their SELECT, so the two cannot
 * drift apart. Writes stamp the times here, and each update names just the columns it may change.
 */
#include "models/node.h"

#include "db/columns.h"
#include "db/db.h"

namespace models {
namespace {

// The `node` table's columns, in the order its reads select them.
const db::Column<Node> kNodeTable[] = {
    {"id", &Node::Id},
    {"created_at", &Node::CreatedAt},
    {"updated_at", &Node::UpdatedAt},
    {"hostname", &Node::HostName},
    {"ip", &Node::IpAddress},
    {"user", &Node::User},
    {"password", &Node::Password},
    {"port", &Node::Port},
    {"rpm_ostree_version", &Node::RpmOstreeVersion},
};
constexpr std::string_view kNodeTableName = "node";

const db::Statement<Node> kSelectNode = db::Select(kNodeTableName, db::All<Node>(kNodeTable));
// The id is left out because the database assigns it; Create reads it back from last_insert_id.
const db::Statement<Node> kInsertNode =
    db::Insert(kNodeTableName, db::AllBut<Node>(kNodeTable, {"id"}));
// updated_at has to be in the list, or the time stamped by UpdateById would not be stored.
const db::Statement<Node> kUpdateLogin = db::UpdateById(
    kNodeTableName, db::Pick<Node>(kNodeTable, {"user", "password", "ip", "updated_at"}));
const db::Statement<Node> kUpdateRpmOstree = db::UpdateById(
    kNodeTableName, db::Pick<Node>(kNodeTable, {"rpm_ostree_version", "updated_at"}));

}  // namespace

void Node::ToJson(json::Writer& w) const {
  w.BeginObject();
  WriteBaseJson(w);
  w.Field("hostname", HostName);
  w.Field("ip", IpAddress);
  w.Field("user", User);
  w.Field("password", "");  // secrets never leave the server
  w.Field("port", Port);
  w.Field("rpmostreeversion", RpmOstreeVersion);
  w.EndObject();
}

int64_t Node::Create(db::Pool& pool) {
  Time now = Time::Now();
  // The times go into a copy, so a failed insert throws with *this unchanged.
  Node row = *this;
  row.CreatedAt = now;
  row.UpdatedAt = now;
  db::ExecResult r = pool.Exec(kInsertNode.sql, db::Params(row, kInsertNode.columns));
  Id = r.last_insert_id;
  CreatedAt = now;
  UpdatedAt = now;
  return Id;
}

void Node::GetByHostName(db::Pool& pool) {
  db::ReadRow(pool.QueryOne(kSelectNode.sql + " WHERE `hostname` = ? LIMIT 1", {HostName}),
              kSelectNode.columns, this);
}

// For a known host the stored row replaces the fields of *this, including a login the caller had
// set; use UpdateById to change it. Only NoRowError leads to the insert, so other database errors
// reach the caller.
Node::ReadOrCreateResult Node::ReadHostnameOrCreate(db::Pool& pool) {
  try {
    GetByHostName(pool);
    return {false, Id};
  } catch (const db::NoRowError&) {
  }
  return {true, Create(pool)};
}

int64_t Node::UpdateById(db::Pool& pool) {
  // Stamped before the call because ExecUpdate takes its values from *this.
  UpdatedAt = Time::Now();
  return db::ExecUpdate(pool, kUpdateLogin, *this, Id);
}

int64_t Node::UpdateOSRpmostreeById(db::Pool& pool) {
  UpdatedAt = Time::Now();
  return db::ExecUpdate(pool, kUpdateRpmOstree, *this, Id);
}

std::vector<Node> Node::GetAll(db::Pool& pool) {
  std::vector<Node> nodes;
  // Readers let the later record of a host name win: "later" is the higher id, which the
  // table's physical order does not promise.
  for (const db::Row& r : pool.Query(kSelectNode.sql + " ORDER BY `id`")) {
    // A fresh Node for each row, since the last one was moved from.
    Node n;
    db::ReadRow(r, kSelectNode.columns, &n);
    nodes.push_back(std::move(n));
  }
  return nodes;
}

}  // namespace models

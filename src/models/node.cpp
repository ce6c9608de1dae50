#include "models/node.h"

#include "db/db.h"

namespace models {
namespace {

constexpr const char* kSelectNode =
    "SELECT `id`, `created_at`, `updated_at`, `hostname`, `ip`, `user`, `password`, `port`, "
    "`rpm_ostree_version` FROM `node`";
constexpr const char* kInsertNode =
    "INSERT INTO `node` (`created_at`, `updated_at`, `hostname`, `ip`, `user`, `password`, "
    "`port`, `rpm_ostree_version`) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kUpdateLogin =
    "UPDATE `node` SET `user` = ?, `password` = ?, `ip` = ?, `updated_at` = ? WHERE `id` = ?";
constexpr const char* kUpdateRpmOstree =
    "UPDATE `node` SET `rpm_ostree_version` = ?, `updated_at` = ? WHERE `id` = ?";

void FromRow(const db::Row& r, Node* n) {
  n->Id = r.Int(0);
  n->CreatedAt = r.Datetime(1);
  n->UpdatedAt = r.Datetime(2);
  n->HostName = r.Text(3);
  n->IpAddress = r.Text(4);
  n->User = r.Text(5);
  n->Password = r.Text(6);
  n->Port = r.Int(7);
  n->RpmOstreeVersion = r.Text(8);
}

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

int64_t Node::Create() {
  Time now = Time::Now();
  db::ExecResult r = db::Default().Exec(
      kInsertNode, {now, now, HostName, IpAddress, User, Password, Port, RpmOstreeVersion});
  Id = r.last_insert_id;
  CreatedAt = now;
  UpdatedAt = now;
  return Id;
}

void Node::GetByHostName() {
  FromRow(db::Default().QueryOne(std::string(kSelectNode) + " WHERE `hostname` = ? LIMIT 1",
                                 {HostName}),
          this);
}

Node::ReadOrCreateResult Node::ReadHostnameOrCreate() {
  try {
    GetByHostName();
    return {false, Id};
  } catch (const db::NoRowError&) {
  }
  return {true, Create()};
}

int64_t Node::UpdateById() {
  UpdatedAt = Time::Now();
  return db::Default().Exec(kUpdateLogin, {User, Password, IpAddress, UpdatedAt, Id}).affected_rows;
}

int64_t Node::UpdateOSRpmostreeById() {
  UpdatedAt = Time::Now();
  return db::Default().Exec(kUpdateRpmOstree, {RpmOstreeVersion, UpdatedAt, Id}).affected_rows;
}

std::vector<Node> Node::GetAll() {
  std::vector<Node> nodes;
  // Readers let the later record of a host name win: "later" is the higher id, which the
  // table's physical order does not promise.
  for (const db::Row& r : db::Default().Query(std::string(kSelectNode) + " ORDER BY `id`")) {
    Node n;
    FromRow(r, &n);
    nodes.push_back(std::move(n));
  }
  return nodes;
}

}  // namespace models

/*
 * Keeps cluster records in the database and converts them to and from JSON. One table pairs column
 * names with members, and the select, insert and update statements are derived from it, so SQL
 * text and bound values follow the same order. Loads fill the object itself, using the id or name
 * already set in it as the key. The update methods each write a small group of columns by Id, so
 * an object must have been loaded or created, or had its Id set, before they are called.
 */
#include "models/cluster.h"

#include "db/columns.h"
#include "db/db.h"

namespace models {
namespace {

// The `cluster` table's columns, in the order its reads select them.
const db::Column<Cluster> kClusterTable[] = {
    {"id", &Cluster::Id},
    {"cluster_name", &Cluster::Name},
    {"k8s_version", &Cluster::Version},
    {"created_at", &Cluster::CreatedAt},
    {"updated_at", &Cluster::UpdatedAt},
    {"user", &Cluster::User},
    {"passwd", &Cluster::Passwd},
    {"master_ip", &Cluster::MasterIpStr},
    {"worker_ip", &Cluster::WorkerIpStr},
    {"master_num", &Cluster::MasterNum},
    {"worker_num", &Cluster::WorkerNum},
    {"stage", &Cluster::Stage},
    {"status_status", &Cluster::StageStatus},
    {"join_status", &Cluster::JoinStatus},
    {"error", &Cluster::Error},
    {"error_info", &Cluster::ErrorInfo},
    {"type", &Cluster::Type},
    {"api_url", &Cluster::ApiUrl},
    {"token", &Cluster::Token},
    {"max_pod", &Cluster::MaxPod},
    {"pod_cidr", &Cluster::PodCidr},
    {"service_cidr", &Cluster::ServiceCidr},
    {"kubeproxy_mode", &Cluster::KubeproxyMode},
    {"runtime", &Cluster::Runtime},
    {"storage_dir", &Cluster::StorageDir},
    {"interface_name", &Cluster::InterfaceName},
    {"network_plugin", &Cluster::NetworkPlugin},
    {"network_mod", &Cluster::NetworkMod},
    {"location", &Cluster::Location},
    {"port", &Cluster::Port},
    {"description", &Cluster::Description},
    {"kube_dns_domain", &Cluster::KubeDnsDomain},
    {"status", &Cluster::Status},
    {"cpu_arch", &Cluster::CpuArch},
    {"total_cpu", &Cluster::TotalCpu},
    {"total_memory", &Cluster::TotalMemory},
};
constexpr std::string_view kClusterTableName = "cluster";

// The single space at the end lets GetById and GetByName append their own WHERE clause directly.
// These statements are built at startup from kClusterTable, so they must stay below it in this
// file.
const db::Statement<Cluster> kSelectCluster =
    db::Select(kClusterTableName, db::All<Cluster>(kClusterTable), " ");
// id is left out so that the database assigns it; Create picks it up from last_insert_id.
const db::Statement<Cluster> kInsertCluster =
    db::Insert(kClusterTableName, db::AllBut<Cluster>(kClusterTable, {"id"}));
// Each update list names only the columns its method owns, plus updated_at. Columns outside the
// list keep what the database holds, even when this object carries older values for them.
const db::Statement<Cluster> kUpdateStatus = db::UpdateById(
    kClusterTableName, db::Pick<Cluster>(kClusterTable, {"stage", "status_status", "updated_at"}));
const db::Statement<Cluster> kUpdateJoinStatus = db::UpdateById(
    kClusterTableName, db::Pick<Cluster>(kClusterTable, {"join_status", "updated_at"}));
const db::Statement<Cluster> kUpdateError = db::UpdateById(
    kClusterTableName, db::Pick<Cluster>(kClusterTable, {"error", "error_info", "updated_at"}));
const db::Statement<Cluster> kUpdateJoin = db::UpdateById(
    kClusterTableName, db::Pick<Cluster>(kClusterTable, {"master_ip", "worker_ip", "master_num",
                                                         "worker_num", "updated_at"}));

}  // namespace

// The JSON keys are a separate vocabulary from the column names: k8s_version becomes "version",
// status_status becomes "stage_status" and master_ip becomes "masterip". A key changed here must
// change in FromJson too, or the value is lost on the way back.
void Cluster::ToJson(json::Writer& w) const {
  w.BeginObject();
  w.Field("clusterid", Id);
  w.Field("cluster_name", Name);
  w.Field("version", Version);
  w.Field("created_at", CreatedAt.Rfc3339());
  w.Field("updated_at", UpdatedAt.Rfc3339());
  w.Field("user", User);
  w.Field("passwd", "");  // secrets never leave the server
  w.Field("masterip", MasterIpStr);
  w.Field("workerip", WorkerIpStr);
  w.Field("master_num", MasterNum);
  w.Field("worker_num", WorkerNum);
  w.Field("stage", Stage);
  w.Field("stage_status", StageStatus);
  w.Field("join_status", JoinStatus);
  w.Field("error", Error);
  w.Field("error_info", ErrorInfo);
  w.Field("type", Type);
  w.Field("api_url", ApiUrl);
  w.Field("token", "");
  w.Field("max_pod", MaxPod);
  w.Field("pod_cidr", PodCidr);
  w.Field("service_cidr", ServiceCidr);
  // Here the key ends in "mod" and the column in "mode"; for the network field below it is the
  // other way round, key "network_mode" and column network_mod.
  w.Field("kubeproxy_mod", KubeproxyMode);
  w.Field("runtime", Runtime);
  w.Field("storage_dir", StorageDir);
  w.Field("interface_name", InterfaceName);
  w.Field("network_plugin", NetworkPlugin);
  w.Field("network_mode", NetworkMod);
  w.Field("location", Location);
  w.Field("port", Port);
  w.Field("description", Description);
  w.Field("kube_dns_domain", KubeDnsDomain);
  w.Field("status", Status);
  w.Field("cpu_arch", CpuArch);
  w.Field("total_cpu", TotalCpu);
  w.Field("total_memory", TotalMemory);
  w.EndObject();
}

// Accepts the keys ToJson writes, and also takes passwd and token when the input has them. Since
// ToJson blanks both, a cluster sent through ToJson and back arrives without its credentials. A
// missing or mistyped member becomes empty or 0 rather than an error, so callers that need a field
// must check it themselves.
Cluster Cluster::FromJson(const json::Value& v) {
  Cluster c;
  c.Id = JsonInt(v, "clusterid");
  c.Name = JsonText(v, "cluster_name");
  c.Version = JsonText(v, "version");
  c.CreatedAt = JsonTime(v, "created_at");
  c.UpdatedAt = JsonTime(v, "updated_at");
  c.User = JsonText(v, "user");
  c.Passwd = JsonText(v, "passwd");
  c.MasterIpStr = JsonText(v, "masterip");
  c.WorkerIpStr = JsonText(v, "workerip");
  c.MasterNum = JsonInt(v, "master_num");
  c.WorkerNum = JsonInt(v, "worker_num");
  c.Stage = JsonText(v, "stage");
  c.StageStatus = JsonText(v, "stage_status");
  c.JoinStatus = JsonText(v, "join_status");
  c.Error = JsonText(v, "error");
  c.ErrorInfo = JsonText(v, "error_info");
  c.Type = JsonText(v, "type");
  c.ApiUrl = JsonText(v, "api_url");
  c.Token = JsonText(v, "token");
  c.MaxPod = JsonInt(v, "max_pod");
  c.PodCidr = JsonText(v, "pod_cidr");
  c.ServiceCidr = JsonText(v, "service_cidr");
  c.KubeproxyMode = JsonText(v, "kubeproxy_mod");
  c.Runtime = JsonText(v, "runtime");
  c.StorageDir = JsonText(v, "storage_dir");
  c.InterfaceName = JsonText(v, "interface_name");
  c.NetworkPlugin = JsonText(v, "network_plugin");
  c.NetworkMod = JsonText(v, "network_mode");
  c.Location = JsonText(v, "location");
  c.Port = JsonInt(v, "port");
  c.Description = JsonText(v, "description");
  c.KubeDnsDomain = JsonText(v, "kube_dns_domain");
  c.Status = JsonText(v, "status");
  c.CpuArch = JsonText(v, "cpu_arch");
  c.TotalCpu = JsonDouble(v, "total_cpu");
  c.TotalMemory = JsonDouble(v, "total_memory");
  return c;
}

// Stamps and inserts a copy, so this object changes only once the row exists. Both times come from
// one Now() call and are therefore equal in a new row, whatever the caller had set in them.
int64_t Cluster::Create(db::Pool& pool) {
  Time now = Time::Now();
  Cluster row = *this;
  row.CreatedAt = now;
  row.UpdatedAt = now;
  db::ExecResult r = pool.Exec(kInsertCluster.sql, db::Params(row, kInsertCluster.columns));
  Id = r.last_insert_id;
  CreatedAt = now;
  UpdatedAt = now;
  return Id;
}

// Id is the input; on success the members listed in kClusterTable are replaced by the stored row,
// including unsaved changes. The query runs before ReadRow, so when it throws the object is left
// as it was.
void Cluster::GetById(db::Pool& pool) {
  db::ReadRow(pool.QueryOne(kSelectCluster.sql + "WHERE `id` = ? LIMIT 1", {Id}),
              kSelectCluster.columns, this);
}

// Works as GetById but looks up by Name, and also fills Id, which makes the object ready for the
// update methods.
void Cluster::GetByName(db::Pool& pool) {
  db::ReadRow(pool.QueryOne(kSelectCluster.sql + "WHERE `cluster_name` = ? LIMIT 1", {Name}),
              kSelectCluster.columns, this);
}

// The new values go into the members first because ExecUpdate binds its columns from this object.
// They therefore remain in the object even when the statement throws.
int64_t Cluster::UpdateStatusById(db::Pool& pool, const std::string& stage,
                                  const std::string& stage_status) {
  Stage = stage;
  StageStatus = stage_status;
  UpdatedAt = Time::Now();
  return db::ExecUpdate(pool, kUpdateStatus, *this, Id);
}

int64_t Cluster::UpdateJoinStatusById(db::Pool& pool, const std::string& join_status) {
  JoinStatus = join_status;
  UpdatedAt = Time::Now();
  return db::ExecUpdate(pool, kUpdateJoinStatus, *this, Id);
}

// Replaces both error columns together; passing two empty strings clears an earlier error.
int64_t Cluster::UpdateErrorById(db::Pool& pool, const std::string& error,
                                 const std::string& error_info) {
  Error = error;
  ErrorInfo = error_info;
  UpdatedAt = Time::Now();
  return db::ExecUpdate(pool, kUpdateError, *this, Id);
}

// Takes no values as arguments: the caller sets MasterIpStr, WorkerIpStr, MasterNum and WorkerNum
// beforehand, and all four are written. On an object with only Id set, this would overwrite the
// stored addresses and counts with whatever those members hold, so load the row first.
int64_t Cluster::UpdateJoinById(db::Pool& pool) {
  UpdatedAt = Time::Now();
  return db::ExecUpdate(pool, kUpdateJoin, *this, Id);
}

}  // namespace models

#include "models/cluster.h"

#include "db/db.h"

namespace models {
namespace {

constexpr const char* kClusterColumns =
    "`id`, `cluster_name`, `k8s_version`, `created_at`, `updated_at`, `user`, `passwd`, "
    "`master_ip`, `worker_ip`, `master_num`, `worker_num`, `stage`, `status_status`, "
    "`join_status`, `error`, `error_info`, `type`, `api_url`, `token`, `max_pod`, `pod_cidr`, "
    "`service_cidr`, `kubeproxy_mode`, `runtime`, `storage_dir`, `interface_name`, "
    "`network_plugin`, `network_mod`, `location`, `port`, `description`, `kube_dns_domain`, "
    "`status`, `cpu_arch`, `total_cpu`, `total_memory`";
constexpr const char* kInsertCluster =
    "INSERT INTO `cluster` (`cluster_name`, `k8s_version`, `created_at`, `updated_at`, `user`, "
    "`passwd`, `master_ip`, `worker_ip`, `master_num`, `worker_num`, `stage`, `status_status`, "
    "`join_status`, `error`, `error_info`, `type`, `api_url`, `token`, `max_pod`, `pod_cidr`, "
    "`service_cidr`, `kubeproxy_mode`, `runtime`, `storage_dir`, `interface_name`, "
    "`network_plugin`, `network_mod`, `location`, `port`, `description`, `kube_dns_domain`, "
    "`status`, `cpu_arch`, `total_cpu`, `total_memory`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kUpdateStatus =
    "UPDATE `cluster` SET `stage` = ?, `status_status` = ?, `updated_at` = ? WHERE `id` = ?";
constexpr const char* kUpdateJoinStatus =
    "UPDATE `cluster` SET `join_status` = ?, `updated_at` = ? WHERE `id` = ?";
constexpr const char* kUpdateError =
    "UPDATE `cluster` SET `error` = ?, `error_info` = ?, `updated_at` = ? WHERE `id` = ?";
constexpr const char* kUpdateJoin =
    "UPDATE `cluster` SET `master_ip` = ?, `worker_ip` = ?, `master_num` = ?, `worker_num` = ?, "
    "`updated_at` = ? WHERE `id` = ?";

const std::string& SelectCluster() {
  static const std::string sql = std::string("SELECT ") + kClusterColumns + " FROM `cluster` ";
  return sql;
}

void FromRow(const db::Row& r, Cluster* c) {
  size_t i = 0;
  c->Id = r.Int(i++);
  c->Name = r.Text(i++);
  c->Version = r.Text(i++);
  c->CreatedAt = r.Datetime(i++);
  c->UpdatedAt = r.Datetime(i++);
  c->User = r.Text(i++);
  c->Passwd = r.Text(i++);
  c->MasterIpStr = r.Text(i++);
  c->WorkerIpStr = r.Text(i++);
  c->MasterNum = r.Int(i++);
  c->WorkerNum = r.Int(i++);
  c->Stage = r.Text(i++);
  c->StageStatus = r.Text(i++);
  c->JoinStatus = r.Text(i++);
  c->Error = r.Text(i++);
  c->ErrorInfo = r.Text(i++);
  c->Type = r.Text(i++);
  c->ApiUrl = r.Text(i++);
  c->Token = r.Text(i++);
  c->MaxPod = r.Int(i++);
  c->PodCidr = r.Text(i++);
  c->ServiceCidr = r.Text(i++);
  c->KubeproxyMode = r.Text(i++);
  c->Runtime = r.Text(i++);
  c->StorageDir = r.Text(i++);
  c->InterfaceName = r.Text(i++);
  c->NetworkPlugin = r.Text(i++);
  c->NetworkMod = r.Text(i++);
  c->Location = r.Text(i++);
  c->Port = r.Int(i++);
  c->Description = r.Text(i++);
  c->KubeDnsDomain = r.Text(i++);
  c->Status = r.Text(i++);
  c->CpuArch = r.Text(i++);
  c->TotalCpu = r.Double(i++);
  c->TotalMemory = r.Double(i++);
}

}  // namespace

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

int64_t Cluster::Create() {
  Time now = Time::Now();
  db::ExecResult r = db::Default().Exec(
      kInsertCluster,
      {Name,          Version,       now,         now,           User,       Passwd,
       MasterIpStr,   WorkerIpStr,   MasterNum,   WorkerNum,     Stage,      StageStatus,
       JoinStatus,    Error,         ErrorInfo,   Type,          ApiUrl,     Token,
       MaxPod,        PodCidr,       ServiceCidr, KubeproxyMode, Runtime,    StorageDir,
       InterfaceName, NetworkPlugin, NetworkMod,  Location,      Port,       Description,
       KubeDnsDomain, Status,        CpuArch,     TotalCpu,      TotalMemory});
  Id = r.last_insert_id;
  CreatedAt = now;
  UpdatedAt = now;
  return Id;
}

void Cluster::GetById() {
  FromRow(db::Default().QueryOne(SelectCluster() + "WHERE `id` = ? LIMIT 1", {Id}), this);
}

void Cluster::GetByName() {
  FromRow(db::Default().QueryOne(SelectCluster() + "WHERE `cluster_name` = ? LIMIT 1", {Name}),
          this);
}

int64_t Cluster::UpdateStatusById(const std::string& stage, const std::string& stage_status) {
  Stage = stage;
  StageStatus = stage_status;
  UpdatedAt = Time::Now();
  return db::Default().Exec(kUpdateStatus, {Stage, StageStatus, UpdatedAt, Id}).affected_rows;
}

int64_t Cluster::UpdateJoinStatusById(const std::string& join_status) {
  JoinStatus = join_status;
  UpdatedAt = Time::Now();
  return db::Default().Exec(kUpdateJoinStatus, {JoinStatus, UpdatedAt, Id}).affected_rows;
}

int64_t Cluster::UpdateErrorById(const std::string& error, const std::string& error_info) {
  Error = error;
  ErrorInfo = error_info;
  UpdatedAt = Time::Now();
  return db::Default().Exec(kUpdateError, {Error, ErrorInfo, UpdatedAt, Id}).affected_rows;
}

int64_t Cluster::UpdateJoinById() {
  UpdatedAt = Time::Now();
  return db::Default()
      .Exec(kUpdateJoin, {MasterIpStr, WorkerIpStr, MasterNum, WorkerNum, UpdatedAt, Id})
      .affected_rows;
}

}  // namespace models

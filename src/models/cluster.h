// Cluster: a cluster the console deploys or imports (table "cluster"). Operations run on
// the given pool and throw db::Error (db::NoRowError for a read that finds nothing).
// JSON never carries Passwd (always "").
#pragma once

#include <cstdint>
#include <string>

#include "models/base_model.h"

namespace models {

struct Cluster {
  int64_t Id = 0;       // "clusterid"
  std::string Name;     // cluster_name
  std::string Version;  // k8s_version, "version"
  Time CreatedAt;
  Time UpdatedAt;
  std::string User;
  std::string Passwd;       // stored as entered; never answered
  std::string MasterIpStr;  // master_ip, "masterip"
  std::string WorkerIpStr;  // worker_ip, "workerip"
  int64_t MasterNum = 0;
  int64_t WorkerNum = 0;
  std::string Stage;
  std::string StageStatus;  // column "status_status", key "stage_status"
  std::string JoinStatus;
  std::string Error;
  std::string ErrorInfo;
  std::string Type;
  std::string ApiUrl;
  std::string Token;  // never answered in logs
  int64_t MaxPod = 0;
  std::string PodCidr;
  std::string ServiceCidr;
  std::string KubeproxyMode;  // column "kubeproxy_mode", key "kubeproxy_mod"
  std::string Runtime;
  std::string StorageDir;
  std::string InterfaceName;
  std::string NetworkPlugin;
  std::string NetworkMod;  // column "network_mod", key "network_mode"
  std::string Location;
  int64_t Port = 0;
  std::string Description;
  std::string KubeDnsDomain;
  std::string Status;
  std::string CpuArch;
  double TotalCpu = 0;
  double TotalMemory = 0;

  void ToJson(json::Writer& w) const;
  static Cluster FromJson(const json::Value& v);  // inverse of ToJson (Passwd from "passwd")

  int64_t Create(db::Pool& pool);
  void GetById(db::Pool& pool);
  void GetByName(db::Pool& pool);  // by Name
  int64_t UpdateStatusById(db::Pool& pool, const std::string& stage,
                           const std::string& stage_status);
  int64_t UpdateJoinStatusById(db::Pool& pool, const std::string& join_status);
  int64_t UpdateErrorById(db::Pool& pool, const std::string& error, const std::string& error_info);
  int64_t UpdateJoinById(db::Pool& pool);  // master_ip, worker_ip, master_num, worker_num
};

}  // namespace models

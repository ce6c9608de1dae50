// Node: the SSH login record of a node (table "node"). Operations throw db::Error
// (db::NoRowError for a read that finds nothing). JSON never carries Password.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/base_model.h"

namespace models {

struct Node : BaseModel {
  std::string HostName;   // "hostname"
  std::string IpAddress;  // column "ip", key "ip"
  std::string User;
  std::string Password;  // stored as entered; never answered
  int64_t Port = 0;
  std::string RpmOstreeVersion;  // key "rpmostreeversion"

  void ToJson(json::Writer& w) const;

  int64_t Create(db::Pool& pool);
  void GetByHostName(db::Pool& pool);
  struct ReadOrCreateResult {
    bool created = false;
    int64_t id = 0;
  };
  // Reads by HostName; inserts *this when no row exists.
  ReadOrCreateResult ReadHostnameOrCreate(db::Pool& pool);
  int64_t UpdateById(db::Pool& pool);               // user, password, ip
  int64_t UpdateOSRpmostreeById(db::Pool& pool);    // rpm_ostree_version
  static std::vector<Node> GetAll(db::Pool& pool);  // in id order
};

}  // namespace models

// BmcInfo: the baseboard management controller record of a node (table "bmc_info").
// Operations throw db::Error (db::NoRowError for a read that finds nothing). JSON never
// carries Bmcpasswd.
#pragma once

#include <cstdint>
#include <string>

#include "models/base_model.h"

namespace models {

struct BmcInfo : BaseModel {
  std::string Nodename;
  std::string Bmcip;
  std::string Bmcname;
  std::string Bmcpasswd;  // stored as entered; never answered

  void ToJson(json::Writer& w) const;

  int64_t AddBmcInfo(db::Pool& pool);  // insert
  static bool IsExist(db::Pool& pool, const std::string& nodename);
  static BmcInfo GetByName(db::Pool& pool, const std::string& nodename);
  // Reads by nodename (NoRowError when absent, nothing changed), then updates bmcip,
  // bmcname, bmcpasswd of that row; prints "<count> <error>" to stdout; returns the count.
  static int64_t Update(db::Pool& pool, const std::string& nodename, const std::string& bmcip,
                        const std::string& bmcname, const std::string& bmcpasswd);
};

}  // namespace models

// SystemLog: one audit record (table "system_log"). Records are only inserted.
// Operations throw db::Error.
#pragma once

#include <cstdint>
#include <string>

#include "models/base_model.h"
#include "models/page.h"

namespace models {

struct SystemLog : BaseModel {
  std::string Name;
  std::string Module;
  std::string Operation;
  std::string AgentIp;
  std::string Browser;

  // Keys "id","created_at","updated_at","name","module","operation","agentip","browser".
  void ToJson(json::Writer& w) const;

  int64_t Create(db::Pool& pool);  // insert; sets Id and the times, returns the id

  // The paged, newest-first search of the audit log. `query_option` is "name", "module",
  // "operation" or "time"; an empty `query_info` matches everything; another option with
  // a text gives Items = nullopt and Total 0. Throws db::Error when counting fails; a
  // failed fetch gives an empty page. The total comes from the running counts of
  // models/audit_tally.h (the table is counted only when they cannot be had), and the page
  // is read from the nearer end of the matches, so neither costs the size of the log.
  static Page<SystemLog> GetAll(db::Pool& pool, int64_t page_number, int64_t page_size,
                                const std::string& query_option, const std::string& query_info);
};

}  // namespace models

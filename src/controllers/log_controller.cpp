/*
 * Serves one page of the audit log: the paging texts become positive numbers, the model reads that
 * page and the answer is written from it.
 */
#include "controllers/log_controller.h"

#include "db/db.h"
#include "models/system_log.h"
#include "util/action_error.h"
#include "util/number.h"

namespace controllers {

int64_t PositiveIntOr(const std::string& text, int64_t def) {
  util::ParsedInt n = util::ParseInt64(text);
  return n.ok() && n.value > 0 ? n.value : def;
}

void SystemLogController::Get() {
  int64_t page = PositiveIntOr(Query("current_page"), 1);
  int64_t size = PositiveIntOr(Query("per_page"), 10);
  models::Page<models::SystemLog> result;
  try {
    result =
        models::SystemLog::GetAll(Pool(), page, size, Query("query_option"), Query("query_info"));
  } catch (const db::Error& e) {
    // Turns a database error into a 400 carrying its text; other exceptions pass through.
    throw util::ActionError(400, e.what());
  }
  SuccessData([&result](json::Writer& w) { result.ToJson(w); });
}

}  // namespace controllers

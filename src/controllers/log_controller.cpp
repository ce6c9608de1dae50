#include "controllers/log_controller.h"

#include "db/db.h"
#include "models/system_log.h"
#include "util/log.h"

namespace controllers {

int64_t PositiveIntOr(const std::string& text, int64_t def) {
  if (text.empty() || text.size() > 19) return def;
  size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
  if (i == text.size()) return def;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return def;
    v = v * 10 + (text[i] - '0');
  }
  if (text[0] == '-') return def;
  return v > 0 ? v : def;
}

void SystemLogController::Get() {
  int64_t page = PositiveIntOr(Query("current_page"), 1);
  int64_t size = PositiveIntOr(Query("per_page"), 10);
  models::Page<models::SystemLog> result;
  try {
    result = models::SystemLog::GetAll(page, size, Query("query_option"), Query("query_info"));
  } catch (const db::Error& e) {
    LOG_ERROR(e.what());
    ErrorDataAndReturn(e);
  }
  SuccessData([&result](json::Writer& w) { result.ToJson(w); });
}

}  // namespace controllers

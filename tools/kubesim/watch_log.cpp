/*
 * Appends store events to a bounded queue, dropping from the front, so the oldest kept
 * resourceVersion is always the first entry's.
 */
#include "watch_log.h"

namespace ksim {

void WatchLog::Record(uint64_t rv, const char* type, std::string type_key,
                      std::shared_ptr<const StoredObject> obj) {
  log_.push_back({rv, type, std::move(type_key), std::move(obj)});
  while (log_.size() > kSize) log_.pop_front();
}

std::optional<uint64_t> WatchLog::Oldest() const {
  if (log_.empty()) return std::nullopt;
  return log_.front().rv;
}

}  // namespace ksim

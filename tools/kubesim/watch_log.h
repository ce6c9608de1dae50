// The change log watches read: the store's ADDED, MODIFIED and DELETED events with the
// resourceVersion each made, the latest kSize of them. Not thread-safe: the Store locks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "stored_object.h"
#include "type_registry.h"

namespace ksim {

// Position of one watch: what it looks at and the last resourceVersion it has seen.
struct WatchCursor {
  ResourceType type;
  std::string version, ns, label_selector, field_selector;
  uint64_t since = 0;
  bool done = false;  // an ERROR event was sent; the stream ends
};

class WatchLog {
 public:
  static constexpr size_t kSize = 20000;

  struct Entry {
    uint64_t rv;
    const char* type;  // "ADDED", "MODIFIED", "DELETED"
    std::string type_key;
    std::shared_ptr<const StoredObject> obj;
  };

  // Entries come in increasing `rv`; the oldest go once there are more than kSize.
  void Record(uint64_t rv, const char* type, std::string type_key,
              std::shared_ptr<const StoredObject> obj);
  // The resourceVersion of the oldest entry kept; nullopt while the log is empty.
  std::optional<uint64_t> Oldest() const;
  // Calls `f(entry)` for each entry after resourceVersion `since`, oldest first.
  template <class F>
  void ForEachAfter(uint64_t since, F&& f) const;

 private:
  std::deque<Entry> log_;
};

template <class F>
void WatchLog::ForEachAfter(uint64_t since, F&& f) const {
  auto it = std::upper_bound(log_.begin(), log_.end(), since,
                             [](uint64_t v, const Entry& e) { return v < e.rv; });
  for (; it != log_.end(); ++it) f(*it);
}

}  // namespace ksim

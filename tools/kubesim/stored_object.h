// One object as the Store keeps it: its JSON text and the index fields selectors, owners
// and deletion need. Immutable once stored (shared by the store, the watch log and readers).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "selectors.h"

namespace ksim {

struct StoredObject {
  std::string ns, name, uid;
  uint64_t resource_version = 0;
  StringMap labels;
  StringMap fields;
  std::vector<std::string> owner_uids;
  std::vector<bool> owner_blocks;  // blockOwnerDeletion of each owner reference
  std::vector<std::string> finalizers;
  bool deleting = false;  // has a deletionTimestamp
  std::string body;       // JSON object text without kind/apiVersion
};

}  // namespace ksim

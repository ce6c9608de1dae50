// Object metadata as the server keeps it: the uids and timestamps it stamps and the key
// order it writes.
#pragma once

#include <string>

#include "json.h"

namespace ksim {

std::string NowRfc3339();
std::string NewUid();  // random, thread-safe
// Fixture objects may omit uids; a uid derived from kind/namespace/name lets
// ownerReferences written by name find their owner regardless of load order.
std::string StableUid(const std::string& kind, const std::string& ns, const std::string& name);

// Rebuilds an object without kind/apiVersion, metadata first and its keys in the server's
// order; null metadata fields are dropped.
Json Normalize(const Json& in);
bool HasFinalizer(const Json& meta, const std::string& finalizer);

}  // namespace ksim

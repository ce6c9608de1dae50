// What the API server does to a new object of each kind before storing it: the name
// rules (generateName, the kind's name validation with apimachinery's wording) and the
// defaults it and its controllers fill in (uid, timestamps, generation, owner uids, a
// namespace's finalizer and phase, a secret's stringData). Custom resource definitions
// are handled in crd.h.
#pragma once

#include <string>
#include <vector>

#include "json.h"
#include "type_registry.h"

namespace ksim {

// How an object comes in: through the API, or from a manifest (fixtures, synthetic
// clusters), taken as written: its name is not validated and missing uids are derived
// from kind/namespace/name so that references by name find it.
enum class Origin { kApi, kManifest };

// The name the object is created under: metadata.name, or generateName plus a random
// suffix (written into `meta`). Throws ApiError (422) when neither is given, or when the
// name breaks the kind's rule and the object comes through the API.
std::string NameOnCreate(const ResourceType& t, Json& meta, Origin origin);

// The server's validation messages for `name` under `rule`; empty when it is valid.
std::vector<std::string> NameErrors(NameRule rule, const std::string& name);

// Fills in what the server gives a new object named `name` in `ns` (resourceVersion is
// the caller's): uid, creationTimestamp, generation, owner reference uids, and the
// per-kind defaults.
void ApplyCreateDefaults(const ResourceType& t, Json& obj, const std::string& ns,
                         const std::string& name, Origin origin);

// A secret's stringData goes into data, base64-encoded (on create and on replace).
void MergeStringData(Json& secret);

}  // namespace ksim

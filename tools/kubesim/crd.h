// Custom resources: the type a CustomResourceDefinition serves and the status the server
// gives a definition it accepts. The Store registers the type in its TypeRegistry.
#pragma once

#include "json.h"
#include "type_registry.h"

namespace ksim {

// The type `crd` serves, under the names the server accepted (status.acceptedNames, which
// lag the spec's) or else the spec's. Throws ApiError (422) when group, plural or kind is
// missing.
ResourceType CustomResourceType(const Json& crd);

// What the server writes into the status of a definition it accepts: the spec's names as
// accepted (unless the status already names others), the NamesAccepted and Established
// conditions and the stored versions.
void SetAcceptedStatus(Json& crd);

}  // namespace ksim

// The "errors" of a list answer: the non-critical errors (403, 401) a view met while
// fetching, in the order met, each message once (client::AppendError). Each entry is
// written as Go writes a *StatusError: {"ErrStatus": <the Status as the API sent it>}.
#pragma once

#include <vector>

#include "kube/status_error.h"

namespace resource {

using NonCriticalErrors = std::vector<kube::StatusError>;

}  // namespace resource

// Error localisation for answers: well-known API failures become message keys the
// browser translates, and list fetches split failures into critical and non-critical
// ones. An "error" is a std::exception_ptr (null = no error); non-critical errors are
// kept as kube::StatusError values. Thread-safe (no shared state).
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kube/status_error.h"

namespace client {

// Codes whose failures do not fail a composite fetch: 403, 401 (in this order).
const std::vector<int>& NonCriticalErrors();

// The error, or a StatusError whose message is a message key when its text contains one
// of the well-known parts ("does not match the namespace", ...).
std::exception_ptr LocalizeError(std::exception_ptr err);

// Returns {the list, the critical error}. A status error with a non-critical code is
// logged, localised and added to the list (once per text); any other error comes back
// localised as the critical error, the list unchanged.
std::pair<std::vector<kube::StatusError>, std::exception_ptr> AppendError(
    std::exception_ptr err, std::vector<kube::StatusError> non_critical_errors);

// Status "Failure", code 500, reason "InternalError", message
// "Internal error occurred: <text>", one cause holding the text.
kube::StatusError NewInternal(std::string_view text);

// The text of any error (what()), "" for null.
std::string ErrorText(const std::exception_ptr& err);

}  // namespace client

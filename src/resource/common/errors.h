// The "errors" of a list answer: the non-critical errors (403, 401) a view met while
// fetching, in the order met, each message once (client::AppendError). Each entry is
// written as Go writes a *StatusError: {"ErrStatus": <the Status as the API sent it>}.
#pragma once

#include <exception>
#include <utility>
#include <vector>

#include "client/errors.h"
#include "kube/status_error.h"

namespace resource {

using NonCriticalErrors = std::vector<kube::StatusError>;

// Runs `call`. What it throws goes through client::AppendError with `errors`: a non-critical
// error is added to them, a critical one is thrown, localised. Returns whether `call`
// returned without throwing.
template <class Call>
bool CollectNonCritical(NonCriticalErrors& errors, Call&& call) {
  std::exception_ptr error;
  try {
    std::forward<Call>(call)();
  } catch (...) {
    error = std::current_exception();
  }
  auto [kept, critical] = client::AppendError(error, std::move(errors));
  errors = std::move(kept);
  if (critical) std::rethrow_exception(critical);
  return !error;
}

}  // namespace resource

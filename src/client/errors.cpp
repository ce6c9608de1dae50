/*
 * Sorts and rewords failures held as std::exception_ptr. ErrorText and AsStatus rethrow the
 * pointer to get at its text or status. LocalizeError uses both to replace known texts with
 * message keys, and AppendError passes critical and non-critical failures through it, so both are
 * worded alike.
 */
#include "client/errors.h"

#include <fmt/format.h>

#include <algorithm>

#include "util/log.h"

namespace client {

namespace {

// `partialsToErrorsMap`: a part of an error text and the message key that replaces it.
const std::vector<std::pair<std::string_view, std::string_view>>& PartialsToErrorsMap() {
  // Searched from the top; the first part found in the text decides the key.
  static const std::vector<std::pair<std::string_view, std::string_view>> m = {
      {"does not match the namespace", "MSG_DEPLOY_NAMESPACE_MISMATCH_ERROR"},
      {"empty namespace may not be set", "MSG_DEPLOY_EMPTY_NAMESPACE_ERROR"},
      {"the server has asked for the client to provide credentials",
       "MSG_LOGIN_UNAUTHORIZED_ERROR"},
  };
  return m;
}

// The StatusError inside `err`, if it holds one.
const kube::StatusError* AsStatus(const std::exception_ptr& err, kube::StatusError* storage) {
  // The status is copied into the caller's `storage` because the caught object may be gone once
  // the handler ends. The result is either `storage` or null.
  try {
    std::rethrow_exception(err);
  } catch (const kube::StatusError& e) {
    *storage = e;
    return storage;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

const std::vector<int>& NonCriticalErrors() {
  static const std::vector<int> codes = {403, 401};
  return codes;
}

std::string ErrorText(const std::exception_ptr& err) {
  // Rethrowing a null exception_ptr is undefined, so null has to be answered first.
  if (!err) return "";
  try {
    std::rethrow_exception(err);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::exception_ptr LocalizeError(std::exception_ptr err) {
  if (!err) return nullptr;
  std::string text = ErrorText(err);
  for (const auto& [part, key] : PartialsToErrorsMap()) {
    if (text.find(part) == std::string::npos) continue;
    kube::StatusError storage;
    const kube::StatusError* status = AsStatus(err, &storage);
    // An Unauthorized reason keeps code 401; any other matching error becomes a 400, whatever its
    // code was. The new error is built from code, reason and key alone.
    if (status && status->reason() == kube::kReasonUnauthorized) {
      return std::make_exception_ptr(kube::StatusError(401, kube::kReasonUnauthorized, key));
    }
    return std::make_exception_ptr(kube::StatusError(400, kube::kReasonBadRequest, key));
  }
  return err;
}

std::pair<std::vector<kube::StatusError>, std::exception_ptr> AppendError(
    std::exception_ptr err, std::vector<kube::StatusError> non_critical_errors) {
  if (!err) return {std::move(non_critical_errors), nullptr};
  kube::StatusError storage;
  const kube::StatusError* status = AsStatus(err, &storage);
  const auto& codes = NonCriticalErrors();
  // The code alone decides: a 403 joins the list and the critical error is null, while a 500 comes
  // back as the critical error.
  if (status && std::find(codes.begin(), codes.end(), status->code()) != codes.end()) {
    logs::Stderrf("Non-critical error occurred during resource retrieval: {}", status->message());
    std::exception_ptr localized = LocalizeError(err);
    kube::StatusError as_status;
    if (AsStatus(localized, &as_status)) {
      // Compared after localisation, so two 401 failures with different texts that map to the same
      // key leave one entry.
      bool seen = std::any_of(
          non_critical_errors.begin(), non_critical_errors.end(),
          [&](const kube::StatusError& e) { return e.message() == as_status.message(); });
      if (!seen) non_critical_errors.push_back(as_status);
    }
    return {std::move(non_critical_errors), nullptr};
  }
  return {std::move(non_critical_errors), LocalizeError(err)};
}

kube::StatusError NewInternal(std::string_view text) {
  kube::Status s;
  s.status = "Failure";
  s.code = 500;
  s.reason = std::string(kube::kReasonInternalError);
  s.message = fmt::format("Internal error occurred: {}", text);
  s.has_details = true;
  // For the text "boom" the message reads "Internal error occurred: boom", while the cause holds
  // plain "boom".
  s.details.causes.push_back({"", std::string(text), ""});
  return kube::StatusError(std::move(s));
}

}  // namespace client

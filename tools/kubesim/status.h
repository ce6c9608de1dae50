// Status objects (meta/v1 Status): every error kubesim answers, the Success of a delete
// and the exec channel's exit status are built here, worded as the API server words
// them. Handlers throw the ApiError a builder returns; Api::Handle answers it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "http_types.h"

namespace ksim {

// How messages and details name a resource: "pods", "deployments.apps".
struct GroupResource {
  std::string group, resource;
  std::string Qualified() const { return group.empty() ? resource : resource + "." + group; }
};

// How Invalid names a kind: "ConfigMap", "CronTab.stable.example.com".
struct GroupKind {
  std::string group, kind;
  std::string Qualified() const { return group.empty() ? kind : kind + "." + group; }
};

struct StatusCause {
  std::optional<std::string> reason;  // written when present, even empty
  std::string message;
  std::string field;  // written when not empty
};

// A Status failure; `kind` in details is the lower-case plural resource, except for
// Invalid, which names the Kind as the server does.
struct ApiError {
  int code = 500;
  std::string reason;
  std::string message;
  std::string name, group, kind;
  std::vector<StatusCause> causes;
};

// One field error of an Invalid answer; `type` is the cause reason (FieldValueInvalid...).
struct FieldError {
  std::string field, type, detail;
};

// How a builder quotes the object name in its message: as Go's %q does, or between
// plain quotes (what NotFound, AlreadyExists and Conflict have always answered).
enum class NameQuote { kGo, kPlain };

ApiError Failure(int code, std::string reason, std::string message);
ApiError BadRequest(const std::string& message);
ApiError Unauthorized();
// `<resource> "<name>" is forbidden: <why>`, without the name when it is empty.
ApiError Forbidden(const GroupResource& gr, const std::string& name, const std::string& why);
ApiError NotFoundError(const GroupResource& gr, const std::string& name);
// An unknown resource in a served group: "the server could not find the requested resource".
ApiError GenericNotFound();
ApiError MethodNotAllowed(const std::string& verb, const std::string& resource);
ApiError AlreadyExists(const GroupResource& gr, const std::string& name);
ApiError Conflict(const GroupResource& gr, const std::string& name, const std::string& why);
ApiError Expired(const std::string& message);
// `accepted`: the media types the message lists.
ApiError UnsupportedMediaType(const std::string& accepted);
// One cause per error; the message joins them in brackets when there are several.
ApiError Invalid(const GroupKind& gk, const std::string& name,
                 const std::vector<FieldError>& errors, NameQuote quote = NameQuote::kGo);
// The cause repeats `what` with an empty reason.
ApiError InternalError(const std::string& what);
ApiError ServiceUnavailable(const std::string& message);

// Keys in the order the API server writes them; empty strings left out.
std::string StatusJson(const ApiError& e);
Response StatusResponse(const ApiError& e);
// The Success a delete answers for kinds that do not answer the object.
std::string DeletedStatusJson(const GroupResource& gr, const std::string& name,
                              const std::string& uid);

// The exec error channel carries a Status without kind/apiVersion.
std::string ExecSuccessJson();
// A non-zero exit: NonZeroExitCode with the ExitCode cause, without a code.
std::string ExecExitJson(int exit_code);
std::string ExecInternalErrorJson(const std::string& err);

Response PlainNotFound();  // "404 page not found" as text, like the Go mux

}  // namespace ksim

// The one error type of the Kubernetes layer: the API's Status object (status, code,
// reason, message, details) carried in an exception. A failure that came with no Status
// body (a plain-text answer, a broken connection, an undecodable body) is described the
// way the official Go client describes it, so users see the same texts. Values; safe to
// copy between threads.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace json {
class Writer;
class Value;
}  // namespace json

namespace kube {

struct StatusCause {
  std::string type;  // serialised under the key "reason"
  std::string message;
  std::string field;
};

struct StatusDetails {
  std::string name;
  std::string group;
  std::string kind;
  std::string uid;
  std::vector<StatusCause> causes;
  int retry_after_seconds = 0;

  bool empty() const {
    return name.empty() && group.empty() && kind.empty() && uid.empty() && causes.empty() &&
           retry_after_seconds == 0;
  }
};

struct Status {
  std::string kind;         // "Status" when it came from the server, else ""
  std::string api_version;  // "v1" when it came from the server, else ""
  std::string status;       // "Failure" | "Success"
  std::string message;
  std::string reason;  // "NotFound", "Forbidden", ... ("" when unknown)
  StatusDetails details;
  bool has_details = false;
  int code = 0;  // HTTP code; 0 for failures that never got an answer
};

// Well-known reasons.
inline constexpr std::string_view kReasonBadRequest = "BadRequest";
inline constexpr std::string_view kReasonUnauthorized = "Unauthorized";
inline constexpr std::string_view kReasonForbidden = "Forbidden";
inline constexpr std::string_view kReasonNotFound = "NotFound";
inline constexpr std::string_view kReasonAlreadyExists = "AlreadyExists";
inline constexpr std::string_view kReasonConflict = "Conflict";
inline constexpr std::string_view kReasonInvalid = "Invalid";
inline constexpr std::string_view kReasonInternalError = "InternalError";

class StatusError : public std::exception {
 public:
  StatusError() = default;
  explicit StatusError(Status s) : status_(std::move(s)) {}
  // A "Failure" with the given code, reason and message.
  StatusError(int code, std::string_view reason, std::string_view message);

  const char* what() const noexcept override { return status_.message.c_str(); }

  const Status& status() const { return status_; }
  Status& status() { return status_; }
  int code() const { return status_.code; }
  const std::string& reason() const { return status_.reason; }
  const std::string& message() const { return status_.message; }

  // The error of an HTTP answer outside 2xx (or a 2xx Status with "Failure"): the Status
  // in the body when the body is one (its code filled from the answer when missing),
  // else a generic error for the code as the Go client builds it ("the server could not
  // find the requested resource", ...). `verb`, `group`, `resource`, `name` describe the
  // request, as the Go client appends them to generic messages ("(get pods web)").
  static StatusError FromResponse(int http_code, std::string_view body, std::string_view verb,
                                  std::string_view group = {}, std::string_view resource = {},
                                  std::string_view name = {});
  // A failure without any answer (connection refused, TLS, timeout, broken body):
  // code 0, reason "", the message as given.
  static StatusError Transport(std::string message);

  // Go's encoding of *errors.StatusError: {"ErrStatus":{...}}.
  void WriteJson(json::Writer& w) const;
  // The bare Status object as the API writes it.
  void WriteStatusJson(json::Writer& w) const;

 private:
  Status status_;
};

// For records holding errors (json/record.h): written as WriteJson writes it.
void JsonEncode(json::Writer& w, const StatusError& e);

// Decodes a Status object; false when `body` is no JSON object of kind "Status".
bool ParseStatus(std::string_view body, Status* out);
bool ParseStatus(const json::Value& v, Status* out);

}  // namespace kube

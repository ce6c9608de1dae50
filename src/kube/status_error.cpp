/*
 * Turns failed API calls into StatusError values and writes them back out as JSON. An HTTP answer
 * enters through FromResponse, which prefers the Status object the server sent and otherwise
 * builds an error from the HTTP code and the request's verb, group, resource and name. Both
 * ParseStatus overloads share one field mapping, and WriteStatusJson uses the same JSON keys in
 * the other direction. Failures with only a message go through Transport.
 */
#include "kube/status_error.h"

#include <fmt/format.h>

#include "json/value.h"
#include "json/writer.h"
#include "util/text.h"

namespace kube {

StatusError::StatusError(int code, std::string_view reason, std::string_view message) {
  status_.status = "Failure";
  status_.code = code;
  status_.reason = std::string(reason);
  status_.message = std::string(message);
}

// Sets neither code nor reason, so the error carries no HTTP status of its own.
StatusError StatusError::Transport(std::string message) {
  Status s;
  s.status = "Failure";
  s.message = std::move(message);
  return StatusError(std::move(s));
}

// Fills a local Status and moves it to *out at the end, so on a false return *out is untouched.
// Only an object whose kind is exactly "Status" is accepted; out must be non-null.
bool ParseStatus(const json::Value& v, Status* out) {
  if (!v.is_object() || v.GetString("kind") != "Status") return false;
  Status s;
  s.kind = "Status";
  s.api_version = v.GetString("apiVersion");
  s.status = v.GetString("status");
  s.message = v.GetString("message");
  s.reason = v.GetString("reason");
  // A missing or non-numeric code leaves the default in place; FromResponse replaces a zero with
  // the HTTP code.
  if (const json::Value* c = v.Find("code"); c && c->is_number())
    s.code = static_cast<int>(c->as_int());
  if (const json::Value* d = v.Find("details"); d && d->is_object()) {
    s.has_details = true;
    s.details.name = d->GetString("name");
    s.details.group = d->GetString("group");
    s.details.kind = d->GetString("kind");
    s.details.uid = d->GetString("uid");
    if (const json::Value* r = d->Find("retryAfterSeconds"); r && r->is_number()) {
      s.details.retry_after_seconds = static_cast<int>(r->as_int());
    }
    if (const json::Value* causes = d->Find("causes"); causes && causes->is_array()) {
      for (const json::Value& c : causes->as_array()) {
        // The JSON key "reason" of a cause lands in StatusCause::type; WriteStatusJson maps it
        // back.
        s.details.causes.push_back(
            {c.GetString("reason"), c.GetString("message"), c.GetString("field")});
      }
    }
  }
  *out = std::move(s);
  return true;
}

bool ParseStatus(std::string_view body, Status* out) {
  auto v = json::TryParse(body);
  return v && ParseStatus(*v, out);
}

namespace {

// The generic error of an answer without a Status body, worded as the Go client's
// NewGenericServerResponse words it.
StatusError Generic(int code, std::string_view verb, std::string_view group,
                    std::string_view resource, std::string_view name,
                    std::string_view server_message) {
  std::string reason;
  // This text survives only for codes below 500 without a case of their own: 418 keeps it and gets
  // the reason "Unknown".
  std::string message = fmt::format(
      "the server responded with the status code {} but did not return more information", code);
  switch (code) {
    case 409:
      // A conflict on a create means the name is taken, on other verbs a clashing change. The
      // comparison is case-sensitive, so the verb must arrive in upper case; it is lowered only
      // for the message suffix.
      reason = verb == "POST" ? kReasonAlreadyExists : kReasonConflict;
      message = "the server reported a conflict";
      break;
    case 404:
      reason = kReasonNotFound;
      message = "the server could not find the requested resource";
      break;
    case 400:
      reason = kReasonBadRequest;
      message = "the server rejected our request for an unknown reason";
      break;
    case 401:
      reason = kReasonUnauthorized;
      message = "the server has asked for the client to provide credentials";
      break;
    case 403:
      reason = kReasonForbidden;
      message = std::string(server_message);
      break;
    case 405:
      reason = "MethodNotAllowed";
      message = "the server does not allow this method on the requested resource";
      break;
    case 406:
      reason = "NotAcceptable";
      message =
          server_message.empty() || server_message == "unknown"
              ? "the server was unable to respond with a content type that the client supports"
              : std::string(server_message);
      break;
    case 415:
      reason = "UnsupportedMediaType";
      message = std::string(server_message);
      break;
    case 422:
      reason = kReasonInvalid;
      message = "the server rejected our request due to an error in our request";
      break;
    case 429:
      reason = "TooManyRequests";
      message = "the server has received too many requests and has asked us to try again later";
      break;
    case 503:
      reason = "ServiceUnavailable";
      message = "the server is currently unable to handle the request";
      break;
    case 504:
      reason = "Timeout";
      message =
          "the server was unable to return a response in the time allotted, but may still be "
          "processing the request";
      break;
    default:
      // Reached by server errors other than 503 and 504, such as 500 or 502. The server's text is
      // quoted as a JSON string, which keeps its line breaks and quotes escaped inside the
      // message.
      if (code >= 500) {
        reason = kReasonInternalError;
        std::string quoted;
        json::AppendQuoted(quoted, server_message);
        message = fmt::format(
            "an error on the server ({}) has prevented the request from succeeding", quoted);
      } else {
        reason = "Unknown";
      }
  }
  // Appends what was being requested. A 404 for GET, group "apps", resource "deployments", name
  // "web" ends in "(get deployments.apps web)"; without a name it ends in "(get
  // deployments.apps)", and an empty group leaves out the dot. Without a resource nothing is
  // appended, even if a name is given.
  std::string qualified(resource);
  if (!resource.empty() && !group.empty()) qualified += "." + std::string(group);
  if (!resource.empty() && !name.empty()) {
    message += fmt::format(" ({} {} {})", util::ToLower(verb), qualified, name);
  } else if (!resource.empty()) {
    message += fmt::format(" ({} {})", util::ToLower(verb), qualified);
  }
  Status s;
  s.status = "Failure";
  s.code = code;
  s.reason = std::move(reason);
  s.message = std::move(message);
  s.has_details = true;
  s.details.group = std::string(group);
  // The kind field holds the resource name without its group, which is stored separately.
  s.details.kind = std::string(resource);
  s.details.name = std::string(name);
  // Keeps the server's text even for codes whose message doesn't include it, such as 404 or 409.
  s.details.causes.push_back({"UnexpectedServerResponse", std::string(server_message), ""});
  return StatusError(std::move(s));
}

}  // namespace

StatusError StatusError::FromResponse(int http_code, std::string_view body, std::string_view verb,
                                      std::string_view group, std::string_view resource,
                                      std::string_view name) {
  Status s;
  // A Status that reports "Success" can't describe a failure, so it falls through to the generic
  // error, with its JSON quoted as the server's text.
  if (ParseStatus(body, &s) && s.status != "Success") {
    // The body's own code wins; the HTTP code only fills a gap.
    if (s.code == 0) s.code = http_code;
    if (s.status.empty()) s.status = "Failure";
    return StatusError(std::move(s));
  }
  // A text answer is quoted as the server wrote it (trimmed); anything else is "unknown",
  // as the Go client treats non-text bodies.
  std::string server_message = "unknown";
  std::string_view trimmed = util::TrimSpace(body);
  if (!trimmed.empty()) {
    constexpr size_t kMaxQuoted = 1024;
    // Trimming comes first, so surrounding white space doesn't use up the 1024 bytes. A blank body
    // leaves "unknown", which Generic's 406 case checks for.
    server_message = std::string(trimmed.substr(0, kMaxQuoted));
  }
  return Generic(http_code, verb, group, resource, name, server_message);
}

// Leaves out empty strings, zero numbers and an empty cause list, but always writes metadata, as
// an empty object. Details appear whenever has_details is set, even if every field in them is
// empty.
void StatusError::WriteStatusJson(json::Writer& w) const {
  const Status& s = status_;
  w.BeginObject();
  if (!s.kind.empty()) w.Field("kind", s.kind);
  if (!s.api_version.empty()) w.Field("apiVersion", s.api_version);
  w.Key("metadata");
  w.BeginObject();
  w.EndObject();
  if (!s.status.empty()) w.Field("status", s.status);
  if (!s.message.empty()) w.Field("message", s.message);
  if (!s.reason.empty()) w.Field("reason", s.reason);
  if (s.has_details) {
    const StatusDetails& d = s.details;
    w.Key("details");
    w.BeginObject();
    if (!d.name.empty()) w.Field("name", d.name);
    if (!d.group.empty()) w.Field("group", d.group);
    if (!d.kind.empty()) w.Field("kind", d.kind);
    if (!d.uid.empty()) w.Field("uid", d.uid);
    if (!d.causes.empty()) {
      w.Key("causes");
      w.BeginArray();
      for (const StatusCause& c : d.causes) {
        w.BeginObject();
        if (!c.type.empty()) w.Field("reason", c.type);
        if (!c.message.empty()) w.Field("message", c.message);
        if (!c.field.empty()) w.Field("field", c.field);
        w.EndObject();
      }
      w.EndArray();
    }
    if (d.retry_after_seconds != 0) w.Field("retryAfterSeconds", d.retry_after_seconds);
    w.EndObject();
  }
  if (s.code != 0) w.Field("code", s.code);
  w.EndObject();
}

void JsonEncode(json::Writer& w, const StatusError& e) { e.WriteJson(w); }

// Nests the status under "ErrStatus"; call WriteStatusJson directly for the bare Status object.
void StatusError::WriteJson(json::Writer& w) const {
  w.BeginObject();
  w.Key("ErrStatus");
  WriteStatusJson(w);
  w.EndObject();
}

}  // namespace kube

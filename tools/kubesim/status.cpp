/*
 * Builds the errors the server answers and turns them into Status JSON. The named builders fill an
 * ApiError through Failure, or through ObjectFailure when the error concerns one object. What an
 * ApiError can't say (success, a uid, whether a code or kind/apiVersion is written) goes in a
 * Form. Encode joins the two by appending text, so the key order is fixed by its statements. No
 * state is kept between calls.
 */
#include "status.h"

#include "json.h"

namespace ksim {

namespace {

// What a Status carries besides the failure fields.
struct Form {
  bool type_meta = true;  // kind/apiVersion (left out on the exec channel)
  bool success = false;
  // Unset leaves "code" out. Encode reads this one and not ApiError::code, whose default of 500
  // would otherwise show up in a Success.
  std::optional<int> code;
  std::string uid;  // details.uid
};

// Writes the parts in wire order and skips what is empty. The builders with nothing to say in a
// field therefore just leave it empty.
std::string Encode(const ApiError& e, const Form& f) {
  // Both openings already hold one key, so each later top-level key can start with a comma without
  // checking.
  std::string out = f.type_meta ? "{\"kind\":\"Status\",\"apiVersion\":\"v1\",\"metadata\":{}"
                                : "{\"metadata\":{}";
  out += f.success ? ",\"status\":\"Success\"" : ",\"status\":\"Failure\"";
  if (!e.message.empty()) {
    out += ",\"message\":";
    AppendQuoted(out, e.message);
  }
  if (!e.reason.empty()) {
    out += ",\"reason\":";
    AppendQuoted(out, e.reason);
  }
  bool details =
      !e.name.empty() || !e.group.empty() || !e.kind.empty() || !f.uid.empty() || !e.causes.empty();
  // A NotFound gets "details" even with nothing to put in it: GenericNotFound encodes as
  // "details":{}.
  if (details || e.reason == "NotFound") {
    out += ",\"details\":{";
    bool first = true;
    // Appends one string member, with a comma only if an earlier one was written: an empty name
    // and group with kind "pods" give {"kind":"pods"}. The key is copied unescaped, so it must be
    // a plain literal.
    auto field = [&](const char* k, const std::string& v) {
      if (v.empty()) return;
      if (!first) out.push_back(',');
      first = false;
      out += "\"";
      out += k;
      out += "\":";
      AppendQuoted(out, v);
    };
    field("name", e.name);
    field("group", e.group);
    field("kind", e.kind);
    field("uid", f.uid);
    if (!e.causes.empty()) {
      if (!first) out.push_back(',');
      out += "\"causes\":[";
      for (size_t i = 0; i < e.causes.size(); ++i) {
        const StatusCause& c = e.causes[i];
        if (i) out.push_back(',');
        out += "{";
        // Tests presence, not emptiness: InternalError passes "" and gets "reason":"", while
        // ExecInternalErrorJson passes nullopt and gets no key. The comma after the reason is
        // right in both cases because "message" always follows.
        if (c.reason) {
          out += "\"reason\":";
          AppendQuoted(out, *c.reason);
          out += ",";
        }
        out += "\"message\":";
        AppendQuoted(out, c.message);
        if (!c.field.empty()) {
          out += ",\"field\":";
          AppendQuoted(out, c.field);
        }
        out += "}";
      }
      out += "]";
    }
    out += "}";
  }
  if (f.code) out += ",\"code\":" + std::to_string(*f.code);
  out += "}";
  return out;
}

// kPlain only puts quotes around the name and escapes nothing inside it. Escaping for JSON comes
// later, when Encode quotes the whole message.
std::string QuoteName(const std::string& name, NameQuote quote) {
  return quote == NameQuote::kGo ? GoQuote(name) : "\"" + name + "\"";
}

// The failures that name one object of a resource.
ApiError ObjectFailure(int code, std::string reason, const GroupResource& gr,
                       const std::string& name, std::string message) {
  ApiError e = Failure(code, std::move(reason), std::move(message));
  e.name = name;
  e.group = gr.group;
  e.kind = gr.resource;
  return e;
}

}  // namespace

// The base of the other builders. It leaves name, group, kind and causes empty, so unless the
// caller fills them or the reason is NotFound, the Status has no details.
ApiError Failure(int code, std::string reason, std::string message) {
  ApiError e;
  e.code = code;
  e.reason = std::move(reason);
  e.message = std::move(message);
  return e;
}

ApiError BadRequest(const std::string& message) { return Failure(400, "BadRequest", message); }

ApiError Unauthorized() { return Failure(401, "Unauthorized", "Unauthorized"); }

ApiError Forbidden(const GroupResource& gr, const std::string& name, const std::string& why) {
  return ObjectFailure(
      403, "Forbidden", gr, name,
      gr.Qualified() + (name.empty() ? "" : " " + GoQuote(name)) + " is forbidden: " + why);
}

ApiError NotFoundError(const GroupResource& gr, const std::string& name) {
  return ObjectFailure(404, "NotFound", gr, name,
                       gr.Qualified() + " " + QuoteName(name, NameQuote::kPlain) + " not found");
}

// Names no object, so unlike NotFoundError it doesn't go through ObjectFailure.
ApiError GenericNotFound() {
  return Failure(404, "NotFound", "the server could not find the requested resource");
}

ApiError MethodNotAllowed(const std::string& verb, const std::string& resource) {
  return Failure(405, "MethodNotAllowed",
                 verb + " is not supported on resources of kind \"" + resource + "\"");
}

ApiError AlreadyExists(const GroupResource& gr, const std::string& name) {
  return ObjectFailure(
      409, "AlreadyExists", gr, name,
      gr.Qualified() + " " + QuoteName(name, NameQuote::kPlain) + " already exists");
}

// With group "apps", resource "deployments" and name "web", the message starts: Operation cannot
// be fulfilled on deployments.apps "web": and `why` follows.
ApiError Conflict(const GroupResource& gr, const std::string& name, const std::string& why) {
  return ObjectFailure(409, "Conflict", gr, name,
                       "Operation cannot be fulfilled on " + gr.Qualified() + " " +
                           QuoteName(name, NameQuote::kPlain) + ": " + why);
}

ApiError Expired(const std::string& message) { return Failure(410, "Expired", message); }

ApiError UnsupportedMediaType(const std::string& accepted) {
  return Failure(415, "UnsupportedMediaType",
                 "the body of the request was in an unknown format - accepted media types "
                 "include: " +
                     accepted);
}

ApiError Invalid(const GroupKind& gk, const std::string& name,
                 const std::vector<FieldError>& errors, NameQuote quote) {
  // The message stays empty until the loop has joined the field errors.
  ApiError e = Failure(422, "Invalid", "");
  std::string joined;
  for (size_t i = 0; i < errors.size(); ++i) {
    const FieldError& fe = errors[i];
    // Errors on fields a and b with details x and y join as "a: x, b: y", which the message shows
    // in brackets; a single error stands bare. An empty list gives "[]".
    joined += (i ? ", " : "") + fe.field + ": " + fe.detail;
    e.causes.push_back({fe.type, fe.detail, fe.field});
  }
  e.message = gk.Qualified() + " " + QuoteName(name, quote) +
              " is invalid: " + (errors.size() == 1 ? joined : "[" + joined + "]");
  e.name = name;
  e.group = gk.group;
  e.kind = gk.kind;
  return e;
}

// The text appears twice, after the fixed prefix in the message and alone in the cause, which is
// enough for Encode to write details.
ApiError InternalError(const std::string& what) {
  ApiError e = Failure(500, "InternalError", "Internal error occurred: " + what);
  e.causes.push_back({"", what, ""});
  return e;
}

ApiError ServiceUnavailable(const std::string& message) {
  return Failure(503, "ServiceUnavailable", message);
}

std::string StatusJson(const ApiError& e) {
  Form f;
  f.code = e.code;
  return Encode(e, f);
}

// The HTTP status and the "code" in the body both come from e.code, so they can't differ. The
// content type stays at the default of Response.
Response StatusResponse(const ApiError& e) {
  Response r;
  r.status = e.code;
  r.body = StatusJson(e);
  return r;
}

std::string DeletedStatusJson(const GroupResource& gr, const std::string& name,
                              const std::string& uid) {
  // The default code of 500 is never written, because the Form below has no code. Reason and
  // message are empty and drop out too, leaving the status and the details.
  ApiError e;
  e.name = name;
  e.group = gr.group;
  e.kind = gr.resource;
  Form f;
  f.success = true;
  f.uid = uid;
  return Encode(e, f);
}

// The result is {"metadata":{},"status":"Success"}.
std::string ExecSuccessJson() {
  Form f;
  f.type_meta = false;
  f.success = true;
  return Encode(ApiError{}, f);
}

std::string ExecExitJson(int exit_code) {
  std::string code = std::to_string(exit_code);
  // The 0 is a filler that isn't written, since the Form has no code. Exit status 2 reaches the
  // client as the cause {"reason":"ExitCode","message":"2"}, which saves it from parsing the
  // sentence.
  ApiError e = Failure(0, "NonZeroExitCode",
                       "command terminated with non-zero exit code: command terminated with exit "
                       "code " +
                           code);
  e.causes.push_back({"ExitCode", code, ""});
  Form f;
  f.type_meta = false;
  return Encode(e, f);
}

std::string ExecInternalErrorJson(const std::string& err) {
  ApiError e = Failure(500, "InternalError", "Internal error occurred: " + err);
  e.causes.push_back({std::nullopt, err, ""});
  Form f;
  f.type_meta = false;
  f.code = e.code;
  return Encode(e, f);
}

// Bypasses Encode, as the body is plain text and not a Status.
Response PlainNotFound() {
  Response r;
  r.status = 404;
  r.content_type = "text/plain; charset=utf-8";
  r.body = "404 page not found\n";
  return r;
}

}  // namespace ksim

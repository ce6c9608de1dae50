#include "base64.h"
#include "http_types.h"
#include "json.h"

namespace ksim {

std::string Base64Encode(std::string_view in) {
  static const char* kTab = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(in[i]) << 16) |
                 (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out.push_back(kTab[v >> 18]);
    out.push_back(kTab[(v >> 12) & 63]);
    out.push_back(kTab[(v >> 6) & 63]);
    out.push_back(kTab[v & 63]);
  }
  if (i < in.size()) {
    uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out.push_back(kTab[v >> 18]);
    out.push_back(kTab[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kTab[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Keys in the order the API server writes them; empty strings omitted.
std::string StatusJson(const ApiError& e) {
  std::string out =
      "{\"kind\":\"Status\",\"apiVersion\":\"v1\",\"metadata\":{},\"status\":\"Failure\"";
  if (!e.message.empty()) {
    out += ",\"message\":";
    AppendQuoted(out, e.message);
  }
  if (!e.reason.empty()) {
    out += ",\"reason\":";
    AppendQuoted(out, e.reason);
  }
  bool details = !e.name.empty() || !e.group.empty() || !e.kind.empty() || !e.causes.empty();
  if (details || e.reason == "NotFound") {
    out += ",\"details\":{";
    bool first = true;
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
    if (!e.causes.empty()) {
      if (!first) out.push_back(',');
      out += "\"causes\":[";
      for (size_t i = 0; i < e.causes.size(); ++i) {
        if (i) out.push_back(',');
        out += "{\"reason\":";
        AppendQuoted(out, e.causes[i].first);
        out += ",\"message\":";
        AppendQuoted(out, e.causes[i].second);
        if (i < e.cause_fields.size() && !e.cause_fields[i].empty()) {
          out += ",\"field\":";
          AppendQuoted(out, e.cause_fields[i]);
        }
        out += "}";
      }
      out += "]";
    }
    out += "}";
  }
  out += ",\"code\":" + std::to_string(e.code) + "}";
  return out;
}

Response StatusResponse(const ApiError& e) {
  Response r;
  r.status = e.code;
  r.body = StatusJson(e);
  return r;
}

Response PlainNotFound() {
  Response r;
  r.status = 404;
  r.content_type = "text/plain; charset=utf-8";
  r.body = "404 page not found\n";
  return r;
}

ApiError NotFoundError(const std::string& resource, const std::string& group,
                       const std::string& name) {
  ApiError e;
  e.code = 404;
  e.reason = "NotFound";
  e.message = (group.empty() ? resource : resource + "." + group) + " \"" + name + "\" not found";
  e.name = name;
  e.group = group;
  e.kind = resource;
  return e;
}

ApiError BadRequest(const std::string& message) {
  ApiError e;
  e.code = 400;
  e.reason = "BadRequest";
  e.message = message;
  return e;
}

}  // namespace ksim

/*
 * Adds the cross-origin headers to an answer. ApplyCors separates preflights from other requests:
 * a preflight gets a finished answer granting only the asked-for methods and headers that are
 * listed here, while another request gets the full fixed lists and goes on to routing. The joined
 * lists are built on first use and then reused.
 */
#include "web/cors.h"

#include <array>
#include <string>

#include "util/text.h"

namespace web {
namespace {

constexpr std::array<const char*, 5> kMethods = {"GET", "POST", "PUT", "DELETE", "OPTIONS"};
constexpr std::array<const char*, 5> kAllowHeaders = {
    "Origin", "Authorization", "Access-Control-Allow-Origin", "Access-Control-Allow-Headers",
    "Content-Type"};
constexpr std::array<const char*, 4> kExposeHeaders = {
    "Content-Length", "Access-Control-Allow-Origin", "Access-Control-Allow-Headers",
    "Content-Type"};

template <size_t N>
std::string Join(const std::array<const char*, N>& a) {
  std::string out;
  for (const char* s : a) {
    if (!out.empty()) out += ",";
    out += s;
  }
  return out;
}

// Joined once: every answer carries them.
const std::string& Methods() {
  static const std::string joined = Join(kMethods);
  return joined;
}
const std::string& AllowHeaders() {
  static const std::string joined = Join(kAllowHeaders);
  return joined;
}
const std::string& ExposeHeaders() {
  static const std::string joined = Join(kExposeHeaders);
  return joined;
}

}  // namespace

bool ApplyCors(const Request& req, Response& resp) {
  std::string want_method = req.Header("Access-Control-Request-Method");
  std::string want_headers = req.Header("Access-Control-Request-Headers");
  // An OPTIONS request with neither header is no preflight and is routed like other requests.
  bool preflight = req.method == "OPTIONS" && (!want_method.empty() || !want_headers.empty());
  if (!preflight) {
    resp.SetHeader("Access-Control-Allow-Origin", "*");
    resp.SetHeader("Access-Control-Allow-Credentials", "true");
    resp.SetHeader("Access-Control-Allow-Methods", Methods());
    resp.SetHeader("Access-Control-Allow-Headers", AllowHeaders());
    resp.SetHeader("Access-Control-Expose-Headers", ExposeHeaders());
    return false;
  }
  resp.status = 200;
  // With an empty type the server writes no Content-Type line for the empty body.
  resp.content_type.clear();
  resp.body.clear();
  resp.SetHeader("Access-Control-Allow-Origin", "*");
  resp.SetHeader("Access-Control-Allow-Credentials", "true");
  // A method outside the list, such as "PATCH", leaves the header out, and the browser then blocks
  // the real request.
  for (const char* m : kMethods) {
    if (want_method == m) {
      resp.SetHeader("Access-Control-Allow-Methods", Methods());
      break;
    }
  }
  std::string allowed;
  // "content-type, X-Foo" gives "content-type": names match ignoring case, go back in the client's
  // spelling, and unlisted ones are dropped.
  for (const std::string& h : util::Split(want_headers, ',')) {
    std::string_view t = util::TrimSpace(h);
    for (const char* a : kAllowHeaders) {
      if (!t.empty() && util::IEquals(t, a)) {
        if (!allowed.empty()) allowed += ",";
        allowed += t;
        break;
      }
    }
  }
  if (!allowed.empty()) resp.SetHeader("Access-Control-Allow-Headers", allowed);
  resp.SetHeader("Access-Control-Expose-Headers", ExposeHeaders());
  resp.written = true;
  return true;
}

}  // namespace web

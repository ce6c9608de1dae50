/*
 * Decides whether a request's Origin is acceptable: absent, equal to the Host header, or listed in
 * the globals.
 */
#include "web/origin.h"

#include <string>

#include "util/text.h"
#include "web/globals.h"

namespace web {
namespace {

// Host part of an origin URL ("http://a.b:8080" -> "a.b:8080").
std::string OriginHost(const std::string& origin) {
  size_t p = origin.find("://");
  std::string rest = p == std::string::npos ? origin : origin.substr(p + 3);
  size_t slash = rest.find('/');
  return slash == std::string::npos ? rest : rest.substr(0, slash);
}

}  // namespace

bool OriginAllowed(const Request& req) {
  std::string origin = req.Header("Origin");
  if (origin.empty()) return true;
  if (util::IEquals(OriginHost(origin), req.Header("Host"))) return true;
  for (const auto& o : util::Split(G().ws_allowed_origins, ',')) {
    std::string_view t = util::TrimSpace(o);
    // An entry without a scheme is compared with the host part, so it fits both http and https.
    if (!t.empty() && (util::IEquals(t, origin) || util::IEquals(t, OriginHost(origin))))
      return true;
  }
  return false;
}

}  // namespace web

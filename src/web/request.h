// The request and answer of one HTTP exchange, free of any Beast type so controllers
// and tests include nothing heavy.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // request URI as sent: path and query
  std::string path;    // path as sent (not decoded), without the query
  std::string query;   // raw query string without '?'
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string remote_addr;  // "ip:port" of the peer

  // Header lookup ignoring case; "" when absent.
  std::string Header(std::string_view name) const;
  // Query parameter (decoded), falling back to an urlencoded form body; "" when absent.
  std::string Param(std::string_view name) const;
  // Cookie value by name; "" when absent.
  std::string Cookie(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool written = false;  // an answer has been set

  void SetHeader(std::string_view name, std::string_view value);
};

// Decodes %XX escapes (and '+' as space for form values); bad escapes stay as they are.
std::string PercentDecode(std::string_view s, bool plus_is_space = false);
// The first value of `name` in an application/x-www-form-urlencoded text; "" if absent.
std::string FormValue(std::string_view encoded, std::string_view name);

}  // namespace web

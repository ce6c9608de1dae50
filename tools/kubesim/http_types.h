// Plain request/response values passed between the transport (server.cpp) and the API
// handlers, so the handlers stay free of Boost.Beast.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ksim {

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string path;    // decoded path without the query
  std::multimap<std::string, std::string> query;
  std::string body;
  std::string content_type;
  std::string accept;
  std::string user;  // authenticated user name ("" for anonymous endpoints)

  std::string Query(const std::string& key) const {
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  }
  bool HasQuery(const std::string& key) const { return query.count(key) > 0; }
};

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

}  // namespace ksim

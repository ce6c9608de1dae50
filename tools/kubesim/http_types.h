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

// A Kubernetes Status failure; `kind` is the lower-case plural resource in details.
struct ApiError {
  int code = 500;
  std::string reason;
  std::string message;
  std::string name, group, kind;
  std::vector<std::pair<std::string, std::string>> causes;  // (reason, message) with field
  std::vector<std::string> cause_fields;
};

std::string StatusJson(const ApiError& e);
Response StatusResponse(const ApiError& e);
Response PlainNotFound();  // "404 page not found" as text, like the Go mux

ApiError NotFoundError(const std::string& resource, const std::string& group,
                       const std::string& name);
ApiError BadRequest(const std::string& message);

}  // namespace ksim

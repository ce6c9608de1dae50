// Per-request context handed to controllers: the request, the answer being built, the
// path parameters of the matched route and the session.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "web/request.h"

namespace web {

class Session;
struct Connection;  // the transport of this request (for WebSocket upgrades)

class Context {
 public:
  Request& req;
  Response& resp;
  std::map<std::string, std::string> params;  // ":name" -> value
  Session* session = nullptr;
  Connection* conn = nullptr;
  bool upgraded = false;  // the connection was taken over by a WebSocket

  Context(Request& r, Response& s) : req(r), resp(s) {}

  // Path parameter by name with the colon (":id"); "" when absent.
  std::string Param(std::string_view name) const {
    auto it = params.find(std::string(name));
    return it == params.end() ? std::string() : it->second;
  }
};

}  // namespace web

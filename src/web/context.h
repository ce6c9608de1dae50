// Per-request context handed to controllers: the request, the answer being built, the
// path parameters of the matched route and the session.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "web/request.h"

namespace web {

class Session;
struct Connection;  // the transport of this request (for WebSocket upgrades)

// Where the request body stands. The server reads a body only when the action asks for
// it, after routing and the session check, so that a refused request never costs the
// server its body.
enum class BodyState {
  kRead,      // req.body holds the whole body (or the request has none)
  kUnread,    // a body follows the head and has not been read
  kTooLarge,  // the body is over the limit the action allowed: the server answers 413
  kFailed,    // the body did not arrive (deadline, reset, malformed): the connection ends
};

class Context {
 public:
  Request& req;
  Response& resp;
  std::map<std::string, std::string> params;  // ":name" -> value
  Session* session = nullptr;
  Connection* conn = nullptr;
  bool upgraded = false;  // the connection was taken over by a WebSocket

  // Set by the server for a request whose body has not been read yet: reads it into
  // req.body when it is at most `limit` bytes (answering "100 Continue" first when the
  // client waits for that). Null when the body is in req.body already.
  std::function<BodyState(size_t limit)> body_reader;
  BodyState body = BodyState::kRead;
  size_t max_body = size_t{64} << 20;  // the limit for a logged-in request's body

  // Reads the body if it is still unread; true when req.body holds it.
  bool ReadBody(size_t limit) {
    if (body == BodyState::kUnread && body_reader) body = body_reader(limit);
    return body == BodyState::kRead;
  }

  Context(Request& r, Response& s) : req(r), resp(s) {}

  // Path parameter by name with the colon (":id"); "" when absent.
  std::string Param(std::string_view name) const {
    auto it = params.find(std::string(name));
    return it == params.end() ? std::string() : it->second;
  }
};

}  // namespace web

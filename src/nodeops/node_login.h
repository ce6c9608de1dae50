// SSH login records of nodes (`Node`): the request body `NodeInfo`, its checks, and the
// create / read / change operations behind NodePost, NodeGet and NodePatch. Failures throw
// util::ActionError with the text to answer (logged where they happen, never with a password).
// Passwords are kept as util::SealSecret makes them (encrypted when a key is configured).
#pragma once

#include <string>

#include "json/record.h"
#include "models/node.h"
#include "nodeops/action_error.h"
#include "util/validator.h"

namespace nodeops {

struct NodeInfo {
  std::string User;
  std::string Password;
  std::string Ip;
};
constexpr auto JsonFields(json::Tag<NodeInfo>) {
  using T = NodeInfo;
  return json::Fields{
      json::Field("user", &T::User),
      json::Field("password", &T::Password),
      json::Field("ip", &T::Ip),
  };
}

// Decodes the body as Go's json.Unmarshal would (json/go_body.h); throws json::GoBodyError
// with the Go-worded text, `out` keeping what was read.
void DecodeNodeInfo(const std::string& body, NodeInfo& out);
// user: required, 1 to 12 letters and digits; password: required, 1 to 20 characters.
util::ValidationErrors ValidateNodeInfo(const NodeInfo& info);
// Decode then validate; throws util::ActionError with the parser's or the validator's text.
NodeInfo ReadNodeInfo(const std::string& body);

// A new record {host name, ip, user, password, port 22}; the store's error text on failure.
models::Node CreateNodeLogin(db::Pool& pool, const std::string& hostname, const NodeInfo& info);
// The first record of that host name; "节点信息不存在" when there is none.
models::Node GetNodeLogin(db::Pool& pool, const std::string& hostname);
// Replaces user and password of the first record of that host name ("ip" of the body is not
// used). "节点信息不存在" when there is none; the store's error text when the write fails.
models::Node PatchNodeLogin(db::Pool& pool, const std::string& hostname, const NodeInfo& info);

}  // namespace nodeops

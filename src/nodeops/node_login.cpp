#include "nodeops/node_login.h"

#include <optional>

#include "db/db.h"
#include "json/value.h"
#include "util/log.h"
#include "util/secret_box.h"
#include "util/text.h"

namespace nodeops {
namespace {

constexpr const char* kNoRecord = "节点信息不存在";

std::string FieldError(const json::Value& v, const std::string& field) {
  std::string kind = json::GoTypeName(v);
  if (kind == "number" && v.type() == json::Value::Type::kDouble)
    kind = "number " + json::Value(v).Dump();
  return "json: cannot unmarshal " + kind + " into Go struct field NodeInfo." + field +
         " of type string";
}

// The password as stored; a too long one for the encrypted form is refused with its reason.
std::string StoredPassword(const std::string& plain) {
  try {
    return util::SealSecret(plain);
  } catch (const util::SecretError& e) {
    LOG_ERROR(e.what());
    throw ActionError(e.what());
  }
}

}  // namespace

std::string DecodeNodeInfo(const std::string& body, NodeInfo* out) {
  std::string err;
  std::optional<json::Value> v = json::TryParse(body, &err);
  if (!v) return err.empty() ? "unexpected end of JSON input" : err;
  if (v->is_null()) return "";
  if (!v->is_object()) {
    return std::string("json: cannot unmarshal ") + json::GoTypeName(*v) +
           " into Go value of type controllers.NodeInfo";
  }
  for (const auto& [key, val] : v->as_object()) {
    std::string k = util::ToLower(key);
    std::string* field = k == "user"       ? &out->User
                         : k == "password" ? &out->Password
                         : k == "ip"       ? &out->Ip
                                           : nullptr;
    if (!field || val.is_null()) continue;
    if (!val.is_string()) {
      if (err.empty()) err = FieldError(val, k);
      continue;
    }
    *field = val.as_string();
  }
  return err;
}

util::ValidationErrors ValidateNodeInfo(const NodeInfo& info) {
  return util::ValidateStruct(
      "NodeInfo", {
                      {"User", info.User, std::nullopt, "required,min=1,max=12,alphanum"},
                      {"Password", info.Password, std::nullopt, "required,min=1,max=20"},
                  });
}

NodeInfo ReadNodeInfo(const std::string& body) {
  NodeInfo info;
  if (std::string err = DecodeNodeInfo(body, &info); !err.empty()) {
    LOG_ERROR(err);
    throw ActionError(err);
  }
  util::ValidationErrors errs = ValidateNodeInfo(info);
  if (!errs.empty()) {
    LOG_ERROR(errs.Error());
    throw ActionError(errs.Error());
  }
  return info;
}

models::Node CreateNodeLogin(const std::string& hostname, const NodeInfo& info) {
  models::Node n;
  n.HostName = hostname;
  n.IpAddress = info.Ip;
  n.User = info.User;
  n.Password = StoredPassword(info.Password);
  n.Port = 22;
  try {
    n.Create();
  } catch (const db::Error& e) {
    LOG_ERROR(e.what());
    throw ActionError(e.what());
  }
  return n;
}

models::Node GetNodeLogin(const std::string& hostname) {
  models::Node n;
  n.HostName = hostname;
  try {
    n.GetByHostName();
  } catch (const db::Error& e) {
    LOG_ERROR(e.what());
    throw ActionError(kNoRecord);
  }
  return n;
}

models::Node PatchNodeLogin(const std::string& hostname, const NodeInfo& info) {
  models::Node n;
  n.HostName = hostname;
  try {
    n.GetByHostName();
  } catch (const db::NoRowError& e) {
    // Storing nothing and answering a record with identifier 0 would claim a change that
    // never happened.
    LOG_ERROR(e.what());
    throw ActionError(kNoRecord);
  } catch (const db::Error& e) {
    LOG_ERROR(e.what());
    throw ActionError(e.what());
  }
  n.User = info.User;
  n.Password = StoredPassword(info.Password);
  try {
    n.UpdateById();
  } catch (const db::Error& e) {
    LOG_ERROR(e.what());
    throw ActionError(e.what());
  }
  return n;
}

}  // namespace nodeops

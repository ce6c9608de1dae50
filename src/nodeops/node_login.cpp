#include "nodeops/node_login.h"

#include <optional>

#include "db/db.h"
#include "json/go_body.h"
#include "util/log.h"
#include "util/secret_box.h"
#include "util/text.h"

namespace nodeops {
namespace {

constexpr const char* kNoRecord = "节点信息不存在";

// The password as stored; a too long one for the encrypted form is refused with its reason.
std::string StoredPassword(const std::string& plain) {
  try {
    return util::SealSecret(plain);
  } catch (const util::SecretError& e) {
    LOG_ERROR(e.what());
    throw Failed(e.what());
  }
}

}  // namespace

void DecodeNodeInfo(const std::string& body, NodeInfo& out) {
  json::DecodeGoBody(body, "controllers.NodeInfo", out);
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
  try {
    DecodeNodeInfo(body, info);
  } catch (const json::GoBodyError& e) {
    LOG_ERROR(e.what());
    throw Failed(e.what());
  }
  util::ValidationErrors errs = ValidateNodeInfo(info);
  if (!errs.empty()) {
    LOG_ERROR(errs.Error());
    throw Failed(errs.Error());
  }
  return info;
}

models::Node CreateNodeLogin(db::Pool& pool, const std::string& hostname, const NodeInfo& info) {
  models::Node n;
  n.HostName = hostname;
  n.IpAddress = info.Ip;
  n.User = info.User;
  n.Password = StoredPassword(info.Password);
  n.Port = 22;
  try {
    n.Create(pool);
  } catch (const db::Error& e) {
    LOG_ERROR(e.what());
    throw Failed(e.what());
  }
  return n;
}

models::Node GetNodeLogin(db::Pool& pool, const std::string& hostname) {
  models::Node n;
  n.HostName = hostname;
  try {
    n.GetByHostName(pool);
  } catch (const db::Error& e) {
    LOG_ERROR(e.what());
    throw Failed(kNoRecord);
  }
  return n;
}

models::Node PatchNodeLogin(db::Pool& pool, const std::string& hostname, const NodeInfo& info) {
  models::Node n;
  n.HostName = hostname;
  try {
    n.GetByHostName(pool);
  } catch (const db::NoRowError& e) {
    // Storing nothing and answering a record with identifier 0 would claim a change that
    // never happened.
    LOG_ERROR(e.what());
    throw Failed(kNoRecord);
  } catch (const db::Error& e) {
    LOG_ERROR(e.what());
    throw Failed(e.what());
  }
  n.User = info.User;
  n.Password = StoredPassword(info.Password);
  try {
    n.UpdateById(pool);
  } catch (const db::Error& e) {
    LOG_ERROR(e.what());
    throw Failed(e.what());
  }
  return n;
}

}  // namespace nodeops

#include "web/base_controller.h"

#include <stdexcept>

#include "util/log.h"
#include "util/text.h"
#include "web/globals.h"
#include "web/router.h"
#include "web/session.h"

namespace web {

namespace {

// Login bodies are two short fields; anything larger is refused before it is read whole.
constexpr size_t kLoginBodyLimit = 64 * 1024;

// The login route, compared as the router sees a path (decoded segments), so that every
// spelling that reaches the login action is exempt and no other is.
bool IsLoginPath(std::string_view raw_path) {
  static const std::vector<std::string> kLogin = {"v1", "user", "login"};
  return DecodedSegments(raw_path) == kLogin;
}

}  // namespace

bool BaseController::Prepare() {
  const Request& r = ctx_->req;
  if (G().run_mode == "dev") {
    std::string headers;
    for (const auto& [k, v] : r.headers) {
      if (util::IEquals(k, "Cookie") || util::IEquals(k, "Authorization")) continue;
      headers += k + ": " + v + "\n";
    }
    LOG_DEBUG("\n------\nDebug. Request Method:", r.method, "\nDebug. Request URL:", r.target,
              "\nDebug. Request Header:", headers);
  }
  if (IsLoginPath(r.path)) {
    LOG_INFO("登录url的所有请求不需要验证session, url:", r.target);
    return true;
  }
  try {
    std::optional<std::string> user_json;
    try {
      user_json = GetSession("User");
    } catch (const std::exception& e) {
      // The session store is unreachable: nobody can be recognised as logged in.
      LOG_ERROR("session store:", e.what());
      user_json.reset();
    }
    std::optional<json::Value> parsed;
    if (user_json) parsed = json::TryParse(*user_json);
    if (!parsed || !parsed->is_object()) {
      LOG_ERROR("您还没有登录!");
      ErrorMessageAndReturn("您还没有登录!", 401);
    }
    User = models::User::FromJson(*parsed);
    SysLog = models::SystemLog{};
    IManager = G().imanager;
    K8sClientSet = G().k8s_client_set;
    K8sClusterError = G().k8s_cluster_error;
    if (K8sClusterError) {
      LOG_ERROR(*K8sClusterError);
      ErrorMessageAndReturn("访问K8s集群时出现问题，请检查配置是否正确", 400);
    }
  } catch (const StopAction&) {
    return false;
  }
  return true;
}

bool BaseController::ReadBody() {
  return ctx_->ReadBody(IsLoginPath(ctx_->req.path) ? kLoginBodyLimit : ctx_->max_body);
}

void BaseController::WriteEnvelope(int code, const Payload* data, std::string_view message) {
  json::Writer w(G().run_mode != "prod");
  Response& resp = ctx_->resp;
  try {
    w.BeginObject();
    w.Field("code", code);
    w.Key("data");
    if (data && *data) {
      (*data)(w);
    } else {
      w.Null();
    }
    w.Field("message", message);
    w.EndObject();
  } catch (const std::invalid_argument& e) {
    // The payload cannot be turned into JSON (NaN, infinities).
    resp.status = 500;
    resp.content_type = "text/plain; charset=utf-8";
    resp.body = e.what();
    resp.written = true;
    return;
  }
  resp.status = 200;
  resp.content_type = "application/json; charset=utf-8";
  resp.body = w.Take();
  resp.written = true;
}

namespace {
Payload FromValue(const json::Value& v) {
  return [&v](json::Writer& w) { v.Write(w); };
}
}  // namespace

void BaseController::SuccessData(const json::Value& data, int code) {
  Payload p = FromValue(data);
  WriteEnvelope(code, &p, "ok");
}
void BaseController::SuccessData(const Payload& data, int code) {
  WriteEnvelope(code, &data, "ok");
}
void BaseController::SuccessDataAndReturn(const json::Value& data, int code) {
  SuccessData(data, code);
  throw StopAction{};
}
void BaseController::SuccessDataAndReturn(const Payload& data, int code) {
  SuccessData(data, code);
  throw StopAction{};
}
void BaseController::ReturnData(const json::Value& data, int code) {
  Payload p = FromValue(data);
  WriteEnvelope(code, &p, "");
  throw StopAction{};
}
void BaseController::ReturnData(const Payload& data, int code) {
  WriteEnvelope(code, &data, "");
  throw StopAction{};
}
void BaseController::ErrorData(std::string_view error_text, int code) {
  WriteEnvelope(code, nullptr, error_text);
}
void BaseController::ErrorDataAndReturn(std::string_view error_text, int code) {
  ErrorData(error_text, code);
  throw StopAction{};
}
void BaseController::ErrorMessage(std::string_view message, int code) {
  WriteEnvelope(code, nullptr, message);
}
void BaseController::ErrorMessageAndReturn(std::string_view message, int code) {
  ErrorMessage(message, code);
  throw StopAction{};
}

void BaseController::AnswerPlain(int status, std::string_view text) {
  Response& resp = ctx_->resp;
  resp.status = status;
  resp.content_type = "text/plain; charset=utf-8";
  resp.body = std::string(text);
  resp.written = true;
}

void BaseController::RecordSyslog(std::string_view module, std::string_view operation) {
  SysLog.Name = User.Username;
  SysLog.Module = std::string(module);
  SysLog.Operation = std::string(operation);
  SysLog.AgentIp = ctx_->req.Header("X-Real-ip");
  SysLog.Browser = ctx_->req.Header("User-Agent");
  try {
    SysLog.Create();
  } catch (const std::exception& e) {
    // An audit record that cannot be stored never fails the action.
    LOG_DEBUG("audit record not stored:", e.what());
  }
}

std::optional<std::string> BaseController::GetSession(const std::string& key) {
  if (!ctx_->session) return std::nullopt;
  return ctx_->session->Get(key);
}
void BaseController::SetSession(const std::string& key, std::string value) {
  if (!ctx_->session) throw std::runtime_error("sessions are not enabled");
  ctx_->session->Set(key, std::move(value));
}
void BaseController::DelSession(const std::string& key) {
  if (ctx_->session) ctx_->session->Delete(key);
}
void BaseController::RegenerateSession() {
  if (ctx_->session) ctx_->session->Regenerate();
}

}  // namespace web

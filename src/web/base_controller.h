// BaseController: the base of every controller. Per request it runs the session check
// (`Prepare`), carries the logged-in `User`, copies of the start-up cluster client and
// error, and offers the envelope calls that answer {"code","data","message"}.
//
// The calls ending in "AndReturn", and `ReturnData`, end the action by throwing
// StopAction, which the dispatcher catches; the others answer and let the action go on
// (it must not answer twice).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "json/writer.h"
#include "models/system_log.h"
#include "models/user.h"
#include "web/context.h"

namespace kube {
class Client;
}

namespace integration {
class IntegrationManager;
}

namespace web {

// Thrown by the stopping envelope calls; not an error.
struct StopAction {};

// A payload is written straight into the answer's writer (no intermediate tree).
using Payload = std::function<void(json::Writer&)>;

class BaseController {
 public:
  virtual ~BaseController() = default;

  void Init(Context& ctx) { ctx_ = &ctx; }
  // The session check. Returns false when it has answered and the action must not run.
  bool Prepare();
  // Reads the request body once the session check has passed (64 KiB at most for the
  // login route, the server's limit otherwise). False when it could not be read: the
  // action must not run, and the server answers (413) or drops the connection.
  bool ReadBody();

  // Envelope calls.
  void SuccessData(const json::Value& data, int code = 200);
  void SuccessData(const Payload& data, int code = 200);
  [[noreturn]] void SuccessDataAndReturn(const json::Value& data, int code = 200);
  [[noreturn]] void SuccessDataAndReturn(const Payload& data, int code = 200);
  [[noreturn]] void ReturnData(const json::Value& data, int code = 200);
  [[noreturn]] void ReturnData(const Payload& data, int code = 200);
  void ErrorData(std::string_view error_text, int code = 400);
  void ErrorData(const std::exception& e, int code = 400) {
    ErrorData(std::string_view(e.what()), code);
  }
  [[noreturn]] void ErrorDataAndReturn(std::string_view error_text, int code = 400);
  [[noreturn]] void ErrorDataAndReturn(const std::exception& e, int code = 400) {
    ErrorDataAndReturn(std::string_view(e.what()), code);
  }
  void ErrorMessage(std::string_view message, int code = 400);
  [[noreturn]] void ErrorMessageAndReturn(std::string_view message, int code = 400);

  // Writes one audit record for this request; storage errors are ignored.
  void RecordSyslog(std::string_view module, std::string_view operation);

  // Request access.
  Context& ctx() { return *ctx_; }
  const Request& req() const { return ctx_->req; }
  std::string Param(std::string_view name) const { return ctx_->Param(name); }  // ":id"
  std::string Query(std::string_view name) const { return ctx_->req.Param(name); }
  const std::string& Body() const { return ctx_->req.body; }

  // Session values ("User" holds the User record's JSON).
  std::optional<std::string> GetSession(const std::string& key);
  void SetSession(const std::string& key, std::string value);
  void DelSession(const std::string& key);
  void RegenerateSession();

  // Answers a plain-text body with the given HTTP status (the framework's own pages).
  void AnswerPlain(int status, std::string_view text);

  // Per-request copies filled by the session check.
  models::User User;
  models::SystemLog SysLog;
  std::shared_ptr<integration::IntegrationManager> IManager;
  std::shared_ptr<kube::Client> K8sClientSet;
  std::optional<std::string> K8sClusterError;

 protected:
  void WriteEnvelope(int code, const Payload* data, std::string_view message);

  Context* ctx_ = nullptr;
};

}  // namespace web

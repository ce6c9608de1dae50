// BaseController: the base of every controller. It gives an action its request (path and
// query parameters, body, session) and the envelope calls that answer
// {"code","data","message"}. What a console request must pass first (the session check)
// belongs to the controllers above this layer: Action<C> calls C::Admit and C::ReadBody,
// which a derived controller may hide.
//
// An action fails by throwing util::ActionError; the dispatcher (RunAction, web/action.h)
// answers it. SuccessDataAndReturn and ReturnData end the action by throwing StopAction,
// which the dispatcher catches; SuccessData answers and lets the action go on (it must not
// answer twice).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "json/writer.h"
#include "web/context.h"

namespace web {

// Thrown by the stopping envelope calls; not an error.
struct StopAction {};

// A payload is written straight into the answer's writer (no intermediate tree).
using Payload = std::function<void(json::Writer&)>;

class BaseController {
 public:
  virtual ~BaseController() = default;

  void Init(Context& ctx) { ctx_ = &ctx; }
  // What must hold before the action runs; throws util::ActionError when it does not.
  // Nothing here: the console's controllers add the session check.
  void Prepare() {}
  // The same check without a throw, for the action wrappers (web/action.h): false when the
  // request is refused and its refusal has been answered.
  bool Admit() { return true; }
  // Reads the request body once the request has been let in (at most the server's limit).
  // False when it could not be read: the action must not run, and the server answers (413)
  // or drops the connection.
  bool ReadBody() { return ReadBodyUpTo(ctx_->max_body); }

  // Envelope calls.
  void SuccessData(const json::Value& data, int code = 200);
  void SuccessData(const Payload& data, int code = 200);
  [[noreturn]] void SuccessDataAndReturn(const json::Value& data, int code = 200);
  [[noreturn]] void SuccessDataAndReturn(const Payload& data, int code = 200);
  [[noreturn]] void ReturnData(const json::Value& data, int code = 200);
  [[noreturn]] void ReturnData(const Payload& data, int code = 200);

  // Request access.
  Context& ctx() { return *ctx_; }
  const Request& req() const { return ctx_->req; }
  std::string Param(std::string_view name) const { return ctx_->Param(name); }  // ":id"
  std::string Query(std::string_view name) const { return ctx_->req.Param(name); }
  const std::string& Body() const { return ctx_->req.body; }

  // Session values.
  std::optional<std::string> GetSession(const std::string& key);
  void SetSession(const std::string& key, std::string value);
  void DelSession(const std::string& key);
  void RegenerateSession();

  // Answers a plain-text body with the given HTTP status (the framework's own pages).
  void AnswerPlain(int status, std::string_view text);

  // The envelope; `data` null writes "data": null. Used by the envelope calls and by the
  // dispatcher for failures.
  void WriteEnvelope(int code, const Payload* data, std::string_view message);

 protected:
  bool ReadBodyUpTo(size_t limit) { return ctx_->ReadBody(limit); }

  Context* ctx_ = nullptr;
};

}  // namespace web

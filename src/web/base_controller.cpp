/*
 * Fills the response for a controller's action and forwards its session calls to the request
 * context. The envelope calls all end in WriteEnvelope; the stopping ones throw StopAction only
 * after the answer is in place. Init must come first, because ctx_ starts out null.
 */
#include "web/base_controller.h"

#include <stdexcept>

#include "web/globals.h"
#include "web/session.h"

namespace web {

void BaseController::WriteEnvelope(int code, const Payload* data, std::string_view message) {
  json::Writer w(G().run_mode != "prod");
  Response& resp = ctx_->resp;
  try {
    w.BeginObject();
    w.Field("code", code);
    w.Key("data");
    // A null pointer and an empty std::function both write null; calling an empty one would throw
    // std::bad_function_call.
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
  // The HTTP status is 200 whatever `code` says; the code travels in the body. The response is
  // filled only after the payload has run, so a payload that throws leaves no partial JSON in it.
  resp.status = 200;
  resp.content_type = "application/json; charset=utf-8";
  resp.body = w.Take();
  resp.written = true;
}

namespace {
Payload FromValue(const json::Value& v) {
  // The lambda holds a reference, so `v` must outlive the Payload; the callers use it up within
  // their own call.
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
  // Differs from SuccessDataAndReturn in its empty message instead of "ok".
  WriteEnvelope(code, &p, "");
  throw StopAction{};
}
void BaseController::ReturnData(const Payload& data, int code) {
  WriteEnvelope(code, &data, "");
  throw StopAction{};
}
void BaseController::AnswerPlain(int status, std::string_view text) {
  Response& resp = ctx_->resp;
  resp.status = status;
  resp.content_type = "text/plain; charset=utf-8";
  resp.body = std::string(text);
  resp.written = true;
}

std::optional<std::string> BaseController::GetSession(const std::string& key) {
  if (!ctx_->session) return std::nullopt;
  return ctx_->session->Get(key);
}
void BaseController::SetSession(const std::string& key, std::string value) {
  // Storing without a session would silently lose the value, so it throws, whereas reading gives
  // nullopt and deleting does nothing.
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

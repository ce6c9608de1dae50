#include "controllers/console_controller.h"

#include <stdexcept>
#include <vector>

#include "util/action_error.h"
#include "util/log.h"
#include "util/text.h"
#include "web/action.h"
#include "web/globals.h"
#include "web/router.h"

namespace controllers {

namespace {

constexpr size_t kLoginBodyLimit = 64 * 1024;

// The login route, compared as the router sees a path (decoded segments), so that every
// spelling that reaches the login action is exempt and no other is.
bool IsLoginPath(std::string_view raw_path) {
  // Decoding changes only %XX escapes: without one, a path that does not hold "login" has
  // no such segment (the common case, checked without splitting the path).
  if (raw_path.find('%') == std::string_view::npos &&
      raw_path.find("login") == std::string_view::npos) {
    return false;
  }
  static const std::vector<std::string> kLogin = {"v1", "user", "login"};
  return web::DecodedSegments(raw_path) == kLogin;
}

}  // namespace

const Services& ConsoleController::services() const {
  if (!services_) throw std::logic_error("controller used before it was handed the services");
  return *services_;
}

db::Pool& ConsoleController::Pool() const {
  if (!services().pool) throw std::logic_error("no database pool in the services");
  return *services().pool;
}

void ConsoleController::Prepare() {
  if (auto refusal = Refusal()) throw std::move(*refusal);
}

bool ConsoleController::Admit() {
  std::optional<util::ActionError> refusal = Refusal();
  if (!refusal) return true;
  web::AnswerError(ctx(), *refusal);
  return false;
}

std::optional<util::ActionError> ConsoleController::Refusal() {
  const web::Request& r = req();
  if (web::G().run_mode == "dev") {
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
    return std::nullopt;
  }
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
  if (!parsed || !parsed->is_object()) return util::ActionError(401, "您还没有登录!");
  User = models::User::FromJson(*parsed);
  SysLog = models::SystemLog{};
  const Services& console = services();
  IManager = console.imanager;
  K8sClientSet = console.k8s_client_set;
  K8sClusterError = console.k8s_cluster_error;
  if (K8sClusterError) {
    return std::move(
        util::ActionError(400, "访问K8s集群时出现问题，请检查配置是否正确").Log(*K8sClusterError));
  }
  return std::nullopt;
}

bool ConsoleController::ReadBody() {
  return ReadBodyUpTo(IsLoginPath(req().path) ? kLoginBodyLimit : ctx().max_body);
}

void ConsoleController::RecordSyslog(std::string_view module, std::string_view operation) {
  SysLog.Name = User.Username;
  SysLog.Module = std::string(module);
  SysLog.Operation = std::string(operation);
  SysLog.AgentIp = req().Header("X-Real-ip");
  SysLog.Browser = req().Header("User-Agent");
  try {
    SysLog.Create(Pool());
  } catch (const std::exception& e) {
    // An audit record that cannot be stored never fails the action.
    LOG_DEBUG("audit record not stored:", e.what());
  }
}

namespace {

// ErrorController: the not-found page.
class ErrorController : public ConsoleController {
 public:
  void Error404() {
    throw util::ActionError(404, "404 Page Not Found")
        .Log("404 Page Not Found, url: " + req().target);
  }
};

}  // namespace

void ServeNotFound(const Services& services, web::Context& ctx) {
  ErrorController c;
  c.Init(ctx);
  c.Attach(services);
  try {
    c.Prepare();
  } catch (util::ActionError& e) {
    // Without a session the 401 envelope is the answer; the status line says 404.
    e.Status(404);
    throw;
  }
  c.Error404();
}

}  // namespace controllers

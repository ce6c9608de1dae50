#include "controllers/cluster_controller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <system_error>
#include <thread>

#include "cluster/progress.h"
#include "cluster/runs.h"
#include "cluster/stages.h"
#include "db/db.h"
#include "json/value.h"
#include "json/writer.h"
#include "util/file_follower.h"
#include "util/log.h"
#include "util/number.h"
#include "util/process.h"
#include "util/secret_box.h"
#include "util/text.h"
#include "web/websocket.h"

namespace controllers {
namespace {

constexpr const char* kModule = "集群";

// strconv.Atoi's errors.
bool ParseId(const std::string& s, int64_t* out, std::string* error) {
  util::ParsedInt n = util::ParseInt64(s);
  if (!n.ok()) {
    *error = util::AtoiErrorText(s, n.error);
    return false;
  }
  *out = n.value;
  return true;
}

std::string FieldError(const json::Value& v, const std::string& field, const std::string& go_type) {
  std::string kind = json::GoTypeName(v);
  if (kind == "number" && v.type() == json::Value::Type::kDouble)
    kind = "number " + json::Value(v).Dump();
  return "json: cannot unmarshal " + kind + " into Go struct field ResultCluster." + field +
         " of type " + go_type;
}

void DecodeString(const json::Value& v, const std::string& field, std::string* out,
                  std::string* err) {
  if (v.is_null()) return;
  if (!v.is_string()) {
    if (err->empty()) *err = FieldError(v, field, "string");
    return;
  }
  *out = v.as_string();
}

void DecodeInt(const json::Value& v, const std::string& field, int64_t* out, std::string* err) {
  if (v.is_null()) return;
  if (!v.is_number() || v.type() == json::Value::Type::kDouble ||
      (v.type() == json::Value::Type::kUint && v.as_int() < 0)) {
    if (err->empty()) *err = FieldError(v, field, "int");
    return;
  }
  *out = v.as_int();
}

void DecodeStrings(const json::Value& v, const std::string& field, std::vector<std::string>* out,
                   std::string* err) {
  if (v.is_null()) {
    out->clear();
    return;
  }
  if (!v.is_array()) {
    if (err->empty()) *err = FieldError(v, field, "[]string");
    return;
  }
  out->clear();
  for (const auto& e : v.as_array()) {
    std::string s;
    DecodeString(e, field, &s, err);
    out->push_back(std::move(s));
  }
}

}  // namespace

std::string DecodeResultCluster(const std::string& body, ResultCluster* out) {
  std::string err;
  auto v = json::TryParse(body, &err);
  if (!v) return err.empty() ? "unexpected end of JSON input" : err;
  if (v->is_null()) return "";
  if (!v->is_object()) {
    return std::string("json: cannot unmarshal ") + json::GoTypeName(*v) +
           " into Go value of type controllers.ResultCluster";
  }
  for (const auto& [key, val] : v->as_object()) {
    std::string k = util::ToLower(key);
    if (k == "id") {
      DecodeInt(val, "id", &out->Id, &err);
    } else if (k == "created_at" || k == "updated_at") {
      db::Time t;
      if (!val.is_null() && (!val.is_string() || !db::Time::Parse(val.as_string(), &t))) {
        if (err.empty()) {
          err = val.is_string() ? "parsing time " + json::Value(val).Dump() +
                                      " as \"2006-01-02T15:04:05Z07:00\""
                                : FieldError(val, k, "time.Time");
        }
      }
    } else if (k == "cluster_name") {
      DecodeString(val, "cluster_name", &out->ClusterName, &err);
    } else if (k == "version") {
      DecodeString(val, "version", &out->Version, &err);
    } else if (k == "masternum") {
      DecodeInt(val, "masternum", &out->MasterNum, &err);
    } else if (k == "workernum") {
      DecodeInt(val, "workernum", &out->WorkerNum, &err);
    } else if (k == "masterip") {
      DecodeStrings(val, "masterip", &out->MasterIp, &err);
    } else if (k == "workerip") {
      DecodeStrings(val, "workerip", &out->WorkerIp, &err);
    } else if (k == "passwd") {
      DecodeString(val, "passwd", &out->Passwd, &err);
    } else if (k == "user") {
      DecodeString(val, "user", &out->User, &err);
    }
  }
  return err;
}

// ---- handlers --------------------------------------------------------------------------

int64_t ClusterController::IdParam() {
  int64_t id = 0;
  std::string err;
  if (!ParseId(Param(":id"), &id, &err)) {
    LOG_ERROR(err);
    ErrorDataAndReturn(err, 400);
  }
  return id;
}

models::Cluster ClusterController::ReadCluster(int64_t id) {
  models::Cluster c;
  c.Id = id;
  try {
    c.GetById();
  } catch (const std::exception& e) {
    LOG_ERROR(e.what(), "请求不存在");
    ErrorDataAndReturn(e.what(), 404);
  }
  return c;
}

void ClusterController::ClusterCreate() {
  RecordSyslog(kModule, "集群/集群创建");
  ResultCluster rc;
  std::string err = DecodeResultCluster(Body(), &rc);
  if (!err.empty()) {
    LOG_ERROR(err, "JSON解析失败");
    ErrorDataAndReturn(err, 400);
  }
  {
    models::Cluster existing;
    existing.Name = rc.ClusterName;
    bool found = false;
    try {
      existing.GetByName();
      found = true;
    } catch (const std::exception&) {
      // Any failure of the lookup counts as a free name.
    }
    if (found) {
      LOG_ERROR("名字已经存在！");
      ErrorMessageAndReturn("名字已经存在！", 400);
    }
  }
  models::Cluster c;
  c.Name = rc.ClusterName;
  c.Version = rc.Version;
  c.User = rc.User;
  std::tie(c.MasterIpStr, c.MasterNum) = util::ArrayToString(rc.MasterIp);
  std::tie(c.WorkerIpStr, c.WorkerNum) = util::ArrayToString(rc.WorkerIp);
  c.Stage = cluster::kStageWaiting;
  c.StageStatus = cluster::kStatusNotStarted;
  if (c.MasterNum % 2 != 1) {
    LOG_ERROR("Master节点数目必须为奇数个");
    ErrorMessageAndReturn("Master节点数目必须为奇数个", 400);
  }
  try {
    c.Passwd = util::SealSecret(rc.Passwd);  // kept encrypted when a secret key is configured
  } catch (const util::SecretError& e) {
    LOG_ERROR(e.what());
    ErrorMessageAndReturn(e.what(), 400);
  }
  try {
    c.Create();
  } catch (const std::exception& e) {
    LOG_ERROR(e.what());
    ErrorMessageAndReturn("数据写入数据库失败", 400);
  }
  SuccessDataAndReturn(web::Payload([&c](json::Writer& w) { c.ToJson(w); }));
}

void ClusterController::ClusterDeploy() {
  RecordSyslog(kModule, "集群/集群部署");
  int64_t id = IdParam();
  models::Cluster c = ReadCluster(id);
  util::ClusterRuns().Start([c] { cluster::InstallK8s(c); });
  SuccessData(json::Value("集群" + std::to_string(id) + "开始部署"));
}

void ClusterController::JoinWorkerNodes() {
  RecordSyslog(kModule, "节点/添加工作节点");
  int64_t id = IdParam();
  models::Cluster stored = ReadCluster(id);
  ResultCluster rc;
  std::string err = DecodeResultCluster(Body(), &rc);
  if (!err.empty()) {
    LOG_ERROR(err, "JSON解析失败");
    ErrorDataAndReturn(err, 400);
  }
  models::Cluster join;
  join.Id = stored.Id;
  join.Name = stored.Name;
  join.User = stored.User;
  join.Passwd = stored.Passwd;
  std::tie(join.WorkerIpStr, join.WorkerNum) = util::ArrayToString(rc.WorkerIp);
  cluster::StoreJoinStatus(join, join.WorkerIpStr + cluster::kJoinWaiting);
  util::ClusterRuns().Start([join, stored] { cluster::InstallNodes(join, stored); });
  SuccessDataAndReturn(json::Value("开始为集群" + std::to_string(id) + "加入Worker节点"));
}

void ClusterController::AnswerStatus(const models::Cluster& c, bool join) {
  SuccessDataAndReturn(web::Payload([&c, join](json::Writer& w) {
    w.BeginObject();
    w.Field("id", c.Id);
    w.Field("clustername", c.Name);
    w.Field("stage", join ? std::string() : c.Stage);
    w.Field("stage_status", join ? c.JoinStatus : c.StageStatus);
    w.Field("error", c.Error);
    w.EndObject();
  }));
}

void ClusterController::GetClusterStatus() {
  RecordSyslog(kModule, "集群/集群部署状态");
  AnswerStatus(ReadCluster(IdParam()), false);
}

void ClusterController::GetJoinWorkerStatus() {
  RecordSyslog(kModule, "节点/节点添加状态");
  AnswerStatus(ReadCluster(IdParam()), true);
}

void ClusterController::GetActualTimeLog() {
  // The handshake first: a request that can never become a WebSocket writes no audit row.
  std::string err;
  if (!web::CheckUpgrade(ctx(), &err)) {
    LOG_ERROR(err);
    return;
  }
  RecordSyslog(kModule, "集群/查看实时部署日志");
  int64_t id = IdParam();
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  const std::string path = std::string(cwd) + "/data/" + std::to_string(id) + ".log";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    LOG_ERROR("查询的集群日志不存在", path);
    ErrorMessageAndReturn("查询的集群日志不存在", 400);
  }
  // The browser only pings and closes here; a longer message is not a browser's.
  constexpr size_t kLiveLogMaxMessage = 4096;
  std::unique_ptr<web::WebSocket> ws =
      web::Upgrade(ctx(), &err, {.max_message = kLiveLogMaxMessage});
  if (!ws) {
    LOG_ERROR(err);
    return;
  }
  std::unique_ptr<util::FileFollower> follower;
  try {
    follower = std::make_unique<util::FileFollower>(path);
  } catch (const std::exception& e) {
    LOG_ERROR(e.what());
    ws->Close();
    return;
  }
  // This thread reads (to learn when the browser goes); the sender forwards lines. Either
  // side ending closes the socket, which ends the other.
  std::jthread sender;
  try {
    sender = std::jthread([&] {
      while (auto line = follower->Next()) {
        json::Writer w;
        w.BeginObject();
        w.Field("message", *line);
        w.EndObject();
        std::string msg = w.Take();
        msg.push_back('\n');
        if (!ws->WriteText(msg)) break;
      }
      ws->Close();
    });
  } catch (const std::system_error& e) {
    LOG_ERROR("live log: cannot start a thread", e.what());
    ws->Close();
    return;
  }
  while (ws->Read()) {
    // Messages from the browser are not used.
  }
  follower->Stop();
  sender.join();
  ws->Close();
}

}  // namespace controllers

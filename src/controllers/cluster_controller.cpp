#include "controllers/cluster_controller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <thread>

#include "db/db.h"
#include "json/value.h"
#include "json/writer.h"
#include "ssh/session.h"
#include "util/file_follower.h"
#include "util/log.h"
#include "util/number.h"
#include "util/process.h"
#include "util/shell_quote.h"
#include "util/text.h"
#include "web/websocket.h"

namespace controllers {
namespace {

constexpr const char* kModule = "集群";

// Stage vocabulary.
constexpr const char* kStageWaiting = "等待部署";
constexpr const char* kStatusNotStarted = "未开始";
constexpr const char* kStageChecking = "资源检查";
constexpr const char* kStageDeploying = "正在部署";
constexpr const char* kStageDone = "部署结束";
constexpr const char* kStatusRunning = "进行中";
constexpr const char* kStatusOk = "成功";
constexpr const char* kStatusFailed = "失败";
constexpr const char* kDeployOk = "部署正常";

// Join vocabulary (W before, except for "正在添加").
constexpr const char* kJoinWaiting = "等待加入";
constexpr const char* kJoinChecking = "资源检查";
constexpr const char* kJoinRunning = "正在添加";
constexpr const char* kJoinOk = "添加成功";
constexpr const char* kJoinFailed = "添加失败";
constexpr const char* kAlreadyMember = "待加入节点已在集群中";
constexpr const char* kRereadFailed = "更新集群信息错误";

// Go's wording of system errors ("no such file or directory").
std::string ErrnoText(int e) {
  std::string s = std::strerror(e);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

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

// Progress writes are not checked: a failed one is logged and the run goes on.
void StoreStatus(models::Cluster c, const std::string& stage, const std::string& status) {
  try {
    c.UpdateStatusById(stage, status);
  } catch (const std::exception& e) {
    LOG_ERROR("更新集群状态失败", c.Id, e.what());
  }
}
void StoreJoinStatus(models::Cluster c, const std::string& join_status) {
  try {
    c.UpdateJoinStatusById(join_status);
  } catch (const std::exception& e) {
    LOG_ERROR("更新集群状态失败", c.Id, e.what());
  }
}
void StoreError(models::Cluster c, const std::string& error, const std::string& info) {
  try {
    c.UpdateErrorById(error, info);
  } catch (const std::exception& e) {
    LOG_ERROR("更新集群状态失败", c.Id, e.what());
  }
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

// A plain scalar that a YAML reader would take for a number, bool, null or time must be
// quoted, or the deployment tool reads a password "123456" as a number.
bool NeedsQuotes(const std::string& s) {
  static const std::regex kNonString(
      R"(^(|~|null|Null|NULL|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$)"
      R"(|^[-+]?(\.[0-9]+|[0-9][0-9_]*(\.[0-9_]*)?)([eE][-+]?[0-9]+)?$)"
      R"(|^[-+]?0(x[0-9a-fA-F_]+|o?[0-7_]+|b[01_]+)$)"
      R"(|^[-+]?\.(inf|Inf|INF)$|^\.(nan|NaN|NAN)$)"
      R"(|^[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?$)"
      R"(|^[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt ].*)?$)");
  return std::regex_search(s, kNonString);
}

void EmitString(YAML::Emitter& e, const std::string& s) {
  if (NeedsQuotes(s)) e << YAML::DoubleQuoted;
  e << s;
}

void EmitHosts(YAML::Emitter& e, const std::vector<std::string>& ips, const char* role) {
  e << YAML::BeginMap;
  e << YAML::Key << "ips" << YAML::Value << YAML::BeginSeq;
  for (const auto& ip : ips) EmitString(e, ip);
  e << YAML::EndSeq;
  e << YAML::Key << "roles" << YAML::Value << YAML::BeginSeq << role << YAML::EndSeq;
  e << YAML::EndMap;
}

std::string LogPath(const std::string& log_base) {
  return log_base.empty() ? std::string() : log_base + ".log";
}

std::string DataPath(int64_t id, const char* ext) { return "./data/" + std::to_string(id) + ext; }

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

// ---- plain functions -------------------------------------------------------------------

std::string ClusterController::ClusterFileYaml(const models::Cluster& c) {
  auto masters = util::Split(c.MasterIpStr, ',');
  auto workers = util::Split(c.WorkerIpStr, ',');
  YAML::Emitter e;
  e << YAML::BeginMap;
  e << YAML::Key << "apiVersion" << YAML::Value << kClusterFileApiVersion;
  e << YAML::Key << "kind" << YAML::Value << "Cluster";
  e << YAML::Key << "metadata" << YAML::Value << YAML::BeginMap;
  e << YAML::Key << "name" << YAML::Value << c.Id;
  e << YAML::EndMap;
  e << YAML::Key << "spec" << YAML::Value << YAML::BeginMap;
  e << YAML::Key << "image" << YAML::Value;
  EmitString(e, c.Version);
  e << YAML::Key << "ssh" << YAML::Value << YAML::BeginMap;
  e << YAML::Key << "passwd" << YAML::Value;
  EmitString(e, c.Passwd);
  e << YAML::Key << "user" << YAML::Value;
  EmitString(e, c.User);
  e << YAML::EndMap;
  e << YAML::Key << "hosts" << YAML::Value << YAML::BeginSeq;
  EmitHosts(e, masters, "master");
  if (!workers.front().empty()) EmitHosts(e, workers, "node");
  e << YAML::EndSeq;
  e << YAML::EndMap;
  e << YAML::EndMap;
  if (!e.good()) throw std::runtime_error("yaml: " + e.GetLastError());
  std::string out = e.c_str();
  out.push_back('\n');
  return out;
}

StepResult ClusterController::ClusterConfigFile(const models::Cluster& c) {
  std::string text;
  try {
    text = ClusterFileYaml(c);
  } catch (const std::exception& e) {
    return {"yaml序列化错误", e.what(), true};
  }
  const std::string path = DataPath(c.Id, ".yaml");
  // The file holds the SSH password: owner only, also when an older file was looser.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {"创建配置文件出错", "open " + path + ": " + ErrnoText(errno), true};
  if (fchmod(fd, 0600) != 0) {
    int e = errno;
    close(fd);
    return {"创建配置文件出错", "chmod " + path + ": " + ErrnoText(e), true};
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = n < 0 ? errno : EIO;
      close(fd);
      return {"配置文件生成出错", "write " + path + ": " + ErrnoText(e), true};
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) return {"配置文件生成出错", "close " + path + ": " + ErrnoText(errno), true};
  return {kDeployOk, "", false};
}

StepResult ClusterController::ClusterCheck(const models::Cluster& c) {
  struct Group {
    const std::string& list;
    const char* message;
  };
  for (const Group& g : {Group{c.MasterIpStr, "Master节点虚拟机连接失败"},
                         Group{c.WorkerIpStr, "Worker节点虚拟机连接失败"}}) {
    for (const auto& host : util::Split(g.list, ',')) {
      if (host.empty()) continue;
      try {
        ssh::SshConnect(c.User, c.Passwd, host, "", 22, {});
      } catch (const std::exception& e) {
        StoreStatus(c, kStageDone, kStatusFailed);
        return {g.message, e.what(), true};
      }
    }
  }
  return {kDeployOk, "", false};
}

std::string ClusterController::ExecCmdAndGetLog(const std::string& cmd, int64_t /*cluster_id*/,
                                                const std::string& log_base) {
  return util::RunShellAppendingToLog(cmd, LogPath(log_base));
}

std::string ClusterController::JoinCommand(int64_t cluster_id, const std::string& worker_list) {
  // The list is user input: quoted, the shell runs nothing of it.
  return "sealer join -c " + std::to_string(cluster_id) + " -n " + util::ShellQuote(worker_list);
}

std::string ClusterController::JoinLogBase(const std::string& name) {
  // Only a separator, a NUL or a name that is itself "." or ".." could point outside
  // data/; "a..b" is an ordinary file name.
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos || name == "." ||
      name == "..") {
    return "";
  }
  return "./data/" + name;
}

void ClusterController::InstallK8s(models::Cluster c) {
  try {
    StoreStatus(c, kStageChecking, kStatusRunning);
    StepResult check = ClusterCheck(c);
    if (check.failed) {
      LOG_ERROR(check.error);
      StoreError(c, check.error, check.message);
      return;
    }
    StepResult file = ClusterConfigFile(c);
    if (file.failed) {
      LOG_ERROR(file.error);
      StoreError(c, file.error, file.message);
      StoreStatus(c, kStageDone, kStatusFailed);
      return;
    }
    StoreStatus(c, kStageDeploying, kStatusRunning);
    std::string id = std::to_string(c.Id);
    std::string err =
        ExecCmdAndGetLog("sealer apply -f ./data/" + id + ".yaml", c.Id, "./data/" + id);
    if (!err.empty()) {
      LOG_ERROR(err);
      StoreError(c, err, "部署错误");
      StoreStatus(c, kStageDone, kStatusFailed);
      return;
    }
    StoreStatus(c, kStageDone, kStatusOk);
  } catch (const std::exception& e) {
    LOG_ERROR("部署错误", c.Id, e.what());
    StoreError(c, e.what(), "部署错误");
    StoreStatus(c, kStageDone, kStatusFailed);
  }
}

void ClusterController::InstallNodes(models::Cluster join, models::Cluster stored) {
  const std::string w = join.WorkerIpStr;
  try {
    StoreJoinStatus(join, w + kJoinChecking);
    std::vector<std::string> members = util::Split(stored.MasterIpStr, ',');
    for (auto& p : util::Split(stored.WorkerIpStr, ',')) members.push_back(std::move(p));
    for (const auto& addr : util::Split(w, ',')) {
      if (std::find(members.begin(), members.end(), addr) != members.end()) {
        LOG_ERROR(kAlreadyMember);
        StoreJoinStatus(join, w + kJoinFailed);
        StoreError(join, "", kAlreadyMember);
        return;
      }
    }
    StepResult check = ClusterCheck(join);
    if (check.failed) {
      LOG_ERROR(check.error);
      StoreJoinStatus(join, w + kJoinFailed);
      StoreError(join, check.error, check.message);
      return;
    }
    StoreJoinStatus(join, kJoinRunning + w);
    std::string err = ExecCmdAndGetLog(JoinCommand(join.Id, w), join.Id, JoinLogBase(stored.Name));
    if (!err.empty()) {
      LOG_ERROR(err);
      StoreJoinStatus(join, w + kJoinFailed);
      StoreError(join, err, "");
      return;
    }
    models::Cluster fresh;
    fresh.Id = join.Id;
    try {
      fresh.GetById();
    } catch (const std::exception& e) {
      LOG_ERROR(e.what());
      StoreJoinStatus(join, w + kJoinFailed);
      StoreError(join, e.what(), kRereadFailed);
      return;
    }
    fresh.WorkerIpStr = fresh.WorkerIpStr.empty() ? w : fresh.WorkerIpStr + "," + w;
    fresh.WorkerNum += join.WorkerNum;
    try {
      fresh.UpdateJoinById();
    } catch (const std::exception& e) {
      // The tool joined the hosts but the record does not list them: not a success.
      LOG_ERROR(e.what());
      StoreJoinStatus(join, w + kJoinFailed);
      StoreError(join, e.what(), kRereadFailed);
      return;
    }
    StoreJoinStatus(join, w + kJoinOk);
  } catch (const std::exception& e) {
    LOG_ERROR(e.what());
    StoreJoinStatus(join, w + kJoinFailed);
    StoreError(join, e.what(), "");
  }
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
  c.Passwd = rc.Passwd;
  std::tie(c.MasterIpStr, c.MasterNum) = util::ArrayToString(rc.MasterIp);
  std::tie(c.WorkerIpStr, c.WorkerNum) = util::ArrayToString(rc.WorkerIp);
  c.Stage = kStageWaiting;
  c.StageStatus = kStatusNotStarted;
  if (c.MasterNum % 2 != 1) {
    LOG_ERROR("Master节点数目必须为奇数个");
    ErrorMessageAndReturn("Master节点数目必须为奇数个", 400);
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
  util::ClusterRuns().Start([c] { InstallK8s(c); });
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
  StoreJoinStatus(join, join.WorkerIpStr + kJoinWaiting);
  util::ClusterRuns().Start([join, stored] { InstallNodes(join, stored); });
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
  std::string err;
  std::unique_ptr<web::WebSocket> ws = web::Upgrade(ctx(), &err);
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
  std::thread sender([&] {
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
  while (ws->Read()) {
    // Messages from the browser are not used.
  }
  follower->Stop();
  sender.join();
  ws->Close();
}

}  // namespace controllers

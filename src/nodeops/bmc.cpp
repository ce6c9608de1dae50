#include "nodeops/bmc.h"

#include <arpa/inet.h>

#include <map>

#include "db/db.h"
#include "json/value.h"
#include "util/log.h"
#include "util/process.h"
#include "util/secret_box.h"

namespace nodeops {
namespace {

std::string Get(const std::map<std::string, std::string>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

bool IsIpAddress(const std::string& s) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

std::string StoredPassword(const std::string& plain) {
  try {
    return util::SealSecret(plain);
  } catch (const util::SecretError& e) {
    LOG_ERROR(e.what());
    throw Failed(e.what());
  }
}

bool RecordExists(db::Pool& pool, const std::string& nodename) {
  try {
    return models::BmcInfo::IsExist(pool, nodename);
  } catch (const db::Error& e) {
    LOG_ERROR(e.what());
    throw Failed(e.what());
  }
}

// Power on and off differ only in their words and numbers.
struct PowerAction {
  const char* verb;     // "on" / "off"
  int already_state;    // the state that makes the action needless
  const char* already;  // its answer
  int expected;         // the command's result on success
  int answer;           // what the action answers then
};

int RunPowerAction(db::Pool& pool, const BMCConInfo& info, const std::string& nodename,
                   const PowerAction& a) {
  if (!RecordExists(pool, nodename)) throw Failed("BMC节点不存在");
  if (ReadPowerState(info) == a.already_state) throw Failed(a.already);
  PowerOutcome r = ExecIpmiPower(info, a.verb);
  if (r.empty_output) throw Failed(kEmptyOutput);
  if (!r.error.empty()) throw Failed(r.error);
  if (r.result != a.expected) {
    // Another power text than this action's: the machine did not do what was asked.
    LOG_ERROR("ipmitool power", a.verb, "answered result", r.result);
    throw Failed(kUnknownError);
  }
  return a.answer;
}

}  // namespace

util::ValidationErrors ValidateBMCConInfo(const BMCConInfo& info) {
  return util::ValidateStruct(
      "BMCConInfo", {
                        {"BMCIP", info.BMCIP, std::nullopt, "required,ipv4"},
                        {"BMCName", info.BMCName, std::nullopt, "required,min=1,max=20"},
                        {"BMCPasswd", info.BMCPasswd, std::nullopt, "required,min=8,max=20"},
                        {"BMCOperate", "", info.BMCOperate, "omitempty,min=0,max=3"},
                        {"Nodename", info.Nodename, std::nullopt, "omitempty,min=1,max=255"},
                    });
}

BMCConInfo ReadBMCConInfo(const std::string& body, const std::string& nodename) {
  std::string ignored;  // a body that is no object of texts has none of the keys
  std::map<std::string, std::string> in = json::ParseStringMap(body, &ignored);
  BMCConInfo info;
  info.BMCIP = Get(in, "bmcip");
  info.BMCName = Get(in, "bmcname");
  info.BMCPasswd = Get(in, "bmcpasswd");
  info.Nodename = nodename;
  if (!IsIpAddress(info.BMCIP)) throw Failed("请输入正确的IP地址");
  util::ValidationErrors errs = ValidateBMCConInfo(info);
  if (!errs.empty()) {
    LOG_ERROR(errs.Error());
    throw Failed(errs.Error());
  }
  return info;
}

std::vector<std::string> IpmiArgs(const BMCConInfo& info, const std::string& action) {
  return {"ipmitool", "-H", info.BMCIP, "-I", "lanplus", "-U", info.BMCName, "-E", "power", action};
}

PowerOutcome InterpretPowerOutput(std::string output) {
  std::erase(output, '\n');
  static const std::map<std::string, int> kTexts = {
      {"Chassis Power is on", kPowerIsOn},
      {"Chassis Power is off", kPowerIsOff},
      {"Chassis Power Control: Up/On", kPowerUp},
      {"Chassis Power Control: Down/Off", kPowerDown},
  };
  if (auto it = kTexts.find(output); it != kTexts.end()) return {it->second, "", false};
  if (output == "Error: Unable to establish IPMI v2 / RMCP+ session") {
    return {kNoSession, kCannotConnect, false};
  }
  return {kUnknownOutput, kUnknownError, false};
}

PowerOutcome ExecIpmiPower(const BMCConInfo& info, const std::string& action,
                           std::chrono::milliseconds limit) {
  util::CaptureResult r = util::RunCapturingOutput(IpmiArgs(info, action), limit, 64 * 1024,
                                                   {"IPMI_PASSWORD=" + info.BMCPasswd});
  if (!r.error.empty()) {
    LOG_ERROR("ipmitool -H", info.BMCIP, "power", action, "failed:", r.error);
    return {kNotRun, kCannotConnect, false};
  }
  if (r.output.empty()) return {kNotRun, kEmptyOutput, true};
  return InterpretPowerOutput(std::move(r.output));
}

PowerOutcome GetBMCStatus(const BMCConInfo& info) {
  PowerOutcome r = ExecIpmiPower(info, "status");
  if (r.result != kPowerIsOn && r.result != kPowerIsOff) r.result = -1;
  return r;
}

int64_t StoreBmcInfo(db::Pool& pool, const BMCConInfo& info) {
  if (RecordExists(pool, info.Nodename)) throw Failed("BMC节点已存在");
  models::BmcInfo b;
  b.Nodename = info.Nodename;
  b.Bmcip = info.BMCIP;
  b.Bmcname = info.BMCName;
  b.Bmcpasswd = StoredPassword(info.BMCPasswd);
  try {
    return b.AddBmcInfo(pool);
  } catch (const db::Error& e) {
    LOG_ERROR(e.what());
    throw Failed(e.what());
  }
}

int64_t UpdateBmcInfo(db::Pool& pool, const BMCConInfo& info) {
  if (!RecordExists(pool, info.Nodename)) throw Failed("BMC节点不存在");
  try {
    return models::BmcInfo::Update(pool, info.Nodename, info.BMCIP, info.BMCName,
                                   StoredPassword(info.BMCPasswd));
  } catch (const db::Error& e) {
    LOG_ERROR(e.what());
    throw Failed(e.what());
  }
}

models::BmcInfo GetBmcInfo(db::Pool& pool, const std::string& nodename) {
  try {
    if (models::BmcInfo::IsExist(pool, nodename)) {
      return models::BmcInfo::GetByName(pool, nodename);
    }
  } catch (const db::Error& e) {
    LOG_ERROR(e.what());
  }
  throw Failed("BMC节点不存在");
}

int ReadPowerState(const BMCConInfo& info) {
  PowerOutcome r = GetBMCStatus(info);
  if (r.empty_output) throw Failed(kEmptyOutput);
  if (!r.error.empty()) throw Failed(r.error);
  return r.result;
}

int PowerOn(db::Pool& pool, const BMCConInfo& info, const std::string& nodename) {
  return RunPowerAction(pool, info, nodename,
                        {"on", kPowerIsOn, "已经是power on 状态", kPowerUp, 0});
}

int PowerOff(db::Pool& pool, const BMCConInfo& info, const std::string& nodename) {
  return RunPowerAction(pool, info, nodename,
                        {"off", kPowerIsOff, "已经是power off 状态", kPowerDown, 1});
}

}  // namespace nodeops

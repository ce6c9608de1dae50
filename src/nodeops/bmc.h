// BMC power control with ipmitool (IPMI v2, "lanplus"), and the BMC records (`BmcInfo`).
//
// The password reaches ipmitool through its environment (IPMI_PASSWORD, option -E), never
// on the command line, where every local user could read it in the process list. Records
// keep the password as util::SealSecret makes it. Failures throw ActionError with the text
// to answer; nothing secret is logged. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "models/bmc_info.h"
#include "nodeops/action_error.h"
#include "util/validator.h"

namespace nodeops {

// The checked request values.
struct BMCConInfo {
  std::string BMCIP;      // "bmcip"
  std::string BMCName;    // "bmcname"
  std::string BMCPasswd;  // "bmcpasswd"
  int64_t BMCOperate = 0;
  std::string Nodename;  // the path's node name when storing or changing a record
};

// Reads "bmcip", "bmcname", "bmcpasswd" of a JSON object body (anything else counts as
// none of them). Throws ActionError "请输入正确的IP地址" when bmcip is no IPv4 or IPv6
// address, or with the validator's text when a rule fails.
BMCConInfo ReadBMCConInfo(const std::string& body, const std::string& nodename = "");
util::ValidationErrors ValidateBMCConInfo(const BMCConInfo& info);

// Power command results.
enum PowerResult : int {
  kPowerIsOn = 0,
  kPowerIsOff = 1,
  kPowerUp = 2,
  kPowerDown = 3,
  kNoSession = -1,
  kUnknownOutput = -2,
  kNotRun = -3,
};

struct PowerOutcome {
  int result = kNotRun;
  std::string error;          // "" or the text to answer
  bool empty_output = false;  // ipmitool printed nothing ("cmd return failed")
};

inline constexpr const char* kCannotConnect = "无法连接该节点，请检查配置";
inline constexpr const char* kUnknownError = "未知错误请重试";
inline constexpr const char* kEmptyOutput = "cmd return failed";
inline constexpr auto kIpmiTimeLimit = std::chrono::seconds(5);

// The argument list (the password is not in it) and the environment entry that carries it.
std::vector<std::string> IpmiArgs(const BMCConInfo& info, const std::string& action);
// Maps ipmitool's output (line feeds removed first) to a result.
PowerOutcome InterpretPowerOutput(std::string output);
// Runs `ipmitool ... power <action>` (on, off, status) under the time limit.
PowerOutcome ExecIpmiPower(const BMCConInfo& info, const std::string& action,
                           std::chrono::milliseconds limit = kIpmiTimeLimit);
// `GetBMCStatus`: 0 on, 1 off, otherwise -1 with the command's error.
PowerOutcome GetBMCStatus(const BMCConInfo& info);

// The actions behind the routes (the controller answers what these return).
// The records are read and written on `pool`.
int64_t StoreBmcInfo(db::Pool& pool, const BMCConInfo& info);  // "BMC节点已存在" when one exists
int64_t UpdateBmcInfo(db::Pool& pool, const BMCConInfo& info);  // "BMC节点不存在" when none
models::BmcInfo GetBmcInfo(db::Pool& pool, const std::string& nodename);
int ReadPowerState(const BMCConInfo& info);  // the state, or the command's error
// Power on (off): "BMC节点不存在" without a record for `nodename`, "已经是power on 状态"
// ("已经是power off 状态") when already so, the command's error, or kUnknownError when
// ipmitool printed another power text than the expected one. Returns 0 (1).
int PowerOn(db::Pool& pool, const BMCConInfo& info, const std::string& nodename);
int PowerOff(db::Pool& pool, const BMCConInfo& info, const std::string& nodename);

}  // namespace nodeops

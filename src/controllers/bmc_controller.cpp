#include "controllers/bmc_controller.h"

#include "nodeops/bmc.h"

namespace controllers {
namespace {

constexpr const char* kModule = "BMC";

}  // namespace

void BMCController::Post() {
  RecordSyslog(kModule, "BMC/保存BMC信息");
  try {
    nodeops::BMCConInfo info = nodeops::ReadBMCConInfo(Body(), Param(":name"));
    SuccessData(json::Value(nodeops::StoreBmcInfo(info)));
  } catch (const nodeops::ActionError& e) {
    ErrorMessageAndReturn(e.what(), e.code);
  }
}

void BMCController::Update() {
  RecordSyslog(kModule, "BMC/保存BMC信息");
  try {
    nodeops::BMCConInfo info = nodeops::ReadBMCConInfo(Body(), Param(":name"));
    SuccessData(json::Value(nodeops::UpdateBmcInfo(info)));
  } catch (const nodeops::ActionError& e) {
    ErrorMessageAndReturn(e.what(), e.code);
  }
}

void BMCController::GetBMCInfo() {
  RecordSyslog(kModule, "BMC/获取BMC信息");
  try {
    models::BmcInfo b = nodeops::GetBmcInfo(Param(":name"));
    SuccessDataAndReturn(web::Payload([&b](json::Writer& w) { b.ToJson(w); }));
  } catch (const nodeops::ActionError& e) {
    ErrorMessageAndReturn(e.what(), e.code);
  }
}

void BMCController::BMCTest() {
  RecordSyslog(kModule, "BMC/BMC节点测试");
  try {
    nodeops::BMCConInfo info = nodeops::ReadBMCConInfo(Body());
    SuccessDataAndReturn(json::Value(nodeops::ReadPowerState(info)));
  } catch (const nodeops::ActionError& e) {
    ErrorMessageAndReturn(e.what(), e.code);
  }
}

void BMCController::PowerOn() {
  RecordSyslog(kModule, "BMC/BMC节点power on");
  try {
    nodeops::BMCConInfo info = nodeops::ReadBMCConInfo(Body());
    SuccessDataAndReturn(json::Value(nodeops::PowerOn(info, Param(":name"))));
  } catch (const nodeops::ActionError& e) {
    ErrorMessageAndReturn(e.what(), e.code);
  }
}

void BMCController::PowerOff() {
  RecordSyslog(kModule, "BMC/BMC节点power off");
  try {
    nodeops::BMCConInfo info = nodeops::ReadBMCConInfo(Body());
    SuccessDataAndReturn(json::Value(nodeops::PowerOff(info, Param(":name"))));
  } catch (const nodeops::ActionError& e) {
    ErrorMessageAndReturn(e.what(), e.code);
  }
}

}  // namespace controllers

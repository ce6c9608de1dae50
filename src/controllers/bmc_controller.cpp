/*
 * Each handler records the request in the audit log before it reads any input, so a request that
 * fails later has already been logged. It then decodes the connection data where it needs any,
 * calls nodeops and wraps the returned value as the answer. Nothing is caught here, so an
 * exception skips the success answer.
 */
#include "controllers/bmc_controller.h"

#include "nodeops/bmc.h"

namespace controllers {
namespace {

constexpr const char* kModule = "BMC";

}  // namespace

void BMCController::Post() {
  RecordSyslog(kModule, "BMC/保存BMC信息");
  nodeops::BMCConInfo info = nodeops::ReadBMCConInfo(Body(), Param(":name"));
  SuccessData(json::Value(nodeops::StoreBmcInfo(Pool(), info)));
}

void BMCController::Update() {
  RecordSyslog(kModule, "BMC/保存BMC信息");
  nodeops::BMCConInfo info = nodeops::ReadBMCConInfo(Body(), Param(":name"));
  SuccessData(json::Value(nodeops::UpdateBmcInfo(Pool(), info)));
}

void BMCController::GetBMCInfo() {
  RecordSyslog(kModule, "BMC/获取BMC信息");
  models::BmcInfo b = nodeops::GetBmcInfo(Pool(), Param(":name"));
  // The payload refers to the local `b`, so it has to be written out before this handler returns.
  SuccessDataAndReturn(web::Payload([&b](json::Writer& w) { b.ToJson(w); }));
}

void BMCController::BMCTest() {
  RecordSyslog(kModule, "BMC/BMC节点测试");
  // The path's node name is not passed: the state is read with the body's connection data alone.
  nodeops::BMCConInfo info = nodeops::ReadBMCConInfo(Body());
  SuccessDataAndReturn(json::Value(nodeops::ReadPowerState(info)));
}

void BMCController::PowerOn() {
  RecordSyslog(kModule, "BMC/BMC节点power on");
  nodeops::BMCConInfo info = nodeops::ReadBMCConInfo(Body());
  SuccessDataAndReturn(json::Value(nodeops::PowerOn(Pool(), info, Param(":name"))));
}

void BMCController::PowerOff() {
  RecordSyslog(kModule, "BMC/BMC节点power off");
  nodeops::BMCConInfo info = nodeops::ReadBMCConInfo(Body());
  SuccessDataAndReturn(json::Value(nodeops::PowerOff(Pool(), info, Param(":name"))));
}

}  // namespace controllers

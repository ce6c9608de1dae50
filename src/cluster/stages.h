// The words the deployment and join runs store on the cluster record; the console's pages
// compare against them, so they never change.
#pragma once

namespace cluster {

inline constexpr const char* kStageWaiting = "等待部署";
inline constexpr const char* kStatusNotStarted = "未开始";
inline constexpr const char* kStageChecking = "资源检查";
inline constexpr const char* kStageDeploying = "正在部署";
inline constexpr const char* kStageDone = "部署结束";
inline constexpr const char* kStatusRunning = "进行中";
inline constexpr const char* kStatusOk = "成功";
inline constexpr const char* kStatusFailed = "失败";
inline constexpr const char* kDeployOk = "部署正常";

// Join words: the address list W comes before them, except for "正在添加" (after).
inline constexpr const char* kJoinWaiting = "等待加入";
inline constexpr const char* kJoinChecking = "资源检查";
inline constexpr const char* kJoinRunning = "正在添加";
inline constexpr const char* kJoinOk = "添加成功";
inline constexpr const char* kJoinFailed = "添加失败";
inline constexpr const char* kAlreadyMember = "待加入节点已在集群中";
inline constexpr const char* kRereadFailed = "更新集群信息错误";

}  // namespace cluster

/*
 * Tries an SSH login to each listed host in turn and reports the first failure under the message
 * of the group, masters or workers, that the host belongs to.
 */
#include "cluster/host_check.h"

#include <exception>
#include <string>

#include "cluster/progress.h"
#include "cluster/stages.h"
#include "ssh/session.h"
#include "util/secret_box.h"
#include "util/text.h"

namespace cluster {

StepResult ClusterCheck(const RunContext& ctx, const models::Cluster& c) {
  struct Group {
    const std::string& list;
    const char* message;
  };
  std::string password;
  try {
    password = util::OpenSecret(c.Passwd);
  } catch (const util::SecretError& e) {
    StoreStatus(*ctx.pool, c, kStageDone, kStatusFailed);
    return {"Master节点虚拟机连接失败", e.what(), true};
  }
  for (const Group& g : {Group{c.MasterIpStr, "Master节点虚拟机连接失败"},
                         Group{c.WorkerIpStr, "Worker节点虚拟机连接失败"}}) {
    for (const auto& host : util::Split(g.list, ',')) {
      // A join run passes a record without masters, so an empty piece means there is no host to
      // try.
      if (host.empty()) continue;
      try {
        // The result is dropped: only whether the login throws matters.
        ssh::SshConnect(c.User, password, host, "", 22, {}, ctx.known_hosts_file);
      } catch (const std::exception& e) {
        StoreStatus(*ctx.pool, c, kStageDone, kStatusFailed);
        return {g.message, e.what(), true};
      }
    }
  }
  return {kDeployOk, "", false};
}

}  // namespace cluster

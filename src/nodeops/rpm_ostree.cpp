#include "nodeops/rpm_ostree.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <vector>

#include "kube/client.h"
#include "kube/selector.h"
#include "kube/types/decode.h"
#include "models/node.h"
#include "nodeops/ssh_client.h"
#include "util/config.h"
#include "util/log.h"
#include "util/task_group.h"

namespace nodeops {
namespace {

struct Target {
  std::string name;
  std::string address;
};

struct Login {
  std::string user;
  std::string key_file;
  std::string known_hosts_file;
};

void PollNode(db::Pool& pool, const Target& t, const Login& login) {
  RemoteOutput r = SshAndExec(t.address, login.user, login.key_file, login.known_hosts_file, 22,
                              kRpmOstreeCommand);
  if (!r.error.empty()) {
    LOG_ERROR("远程执行命令失败:", t.name, "rpm-ostree status", r.error);
    return;
  }
  models::Node node;
  node.HostName = t.name;
  node.RpmOstreeVersion = r.output;
  models::Node::ReadOrCreateResult rc;
  try {
    rc = node.ReadHostnameOrCreate(pool);
  } catch (const std::exception& e) {
    LOG_ERROR("orm错误:", t.name, e.what());
    return;
  }
  if (rc.created) {
    LOG_INFO("节点rpm-ostree版本已新增", t.name);
    return;
  }
  // The read replaced the record's fields with the stored ones: set the new version again.
  node.RpmOstreeVersion = r.output;
  try {
    node.UpdateOSRpmostreeById(pool);
  } catch (const std::exception& e) {
    LOG_ERROR("orm错误:", t.name, e.what());
    return;
  }
  LOG_INFO("节点rpm-ostree版本已更新", t.name, r.output);
}

}  // namespace

void GetOSRpmostreeVersion(db::Pool& pool, const util::Config& conf,
                           const std::shared_ptr<kube::Client>& client, std::stop_token stop,
                           size_t concurrency) {
  if (!client) {
    LOG_ERROR("rpm-ostree poll: no Kubernetes client (the start-up client could not be built)");
    return;
  }
  std::vector<Target> targets;
  try {
    kube::ListOptions opts = kube::ListEverything();
    kube::Request req = client->CoreV1().Get().Resource("nodes");
    if (!opts.label_selector.empty()) req.Param("labelSelector", opts.label_selector);
    if (!opts.field_selector.empty()) req.Param("fieldSelector", opts.field_selector);
    std::string body = req.Do();
    for (const kube::Node& n : kube::DecodeNodeList(body).items) {
      if (n.status.addresses.empty()) continue;  // nothing to log in to
      targets.push_back({n.metadata.name, n.status.addresses.front().address});
    }
  } catch (const std::exception& e) {
    LOG_ERROR(e.what());
    return;
  }
  const Login login{conf.String("ssh_username"), conf.String("privatekey_file"),
                    conf.String("known_hosts_file")};
  if (login.key_file.empty()) {
    LOG_WARN("rpm-ostree poll: privatekey_file is not set: no node is logged in to");
  }

  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next++; i < targets.size() && !stop.stop_requested(); i = next++) {
      try {
        PollNode(pool, targets[i], login);
      } catch (const std::exception& e) {
        LOG_ERROR("远程执行命令失败:", targets[i].name, "rpm-ostree status", e.what());
      }
    }
  };
  util::TaskGroup workers;
  size_t n = std::min(std::max<size_t>(concurrency, 1), targets.size());
  for (size_t i = 1; i < n; ++i) workers.Start(worker);
  worker();
}

}  // namespace nodeops

/*
 * Answers the stored login records of nodes and the live cluster views of nodes. The record
 * actions go through the nodeops functions and the database pool. The views pick a cluster client,
 * parse the query and run a resource operation inside Answer, which turns its exceptions into a
 * 400. They do not use the Serve patterns, because those build a new client for each request.
 */
#include "controllers/node_controller.h"

#include "integration/manager.h"
#include "models/node.h"
#include "nodeops/node_login.h"
#include "resource/event/event.h"
#include "resource/node/node.h"

namespace controllers {
namespace {

constexpr const char* kModule = "集群";

// Captures the record by value, so the payload does not depend on the caller's temporary.
web::Payload NodeJson(const models::Node& n) {
  return [n](json::Writer& w) { n.ToJson(w); };
}

}  // namespace

void NodeController::NodePost() {
  RecordSyslog(kModule, "节点/配置节点登录信息");
  // Read after the audit record is written, so a failure from here on still leaves one.
  nodeops::NodeInfo info = nodeops::ReadNodeInfo(Body());
  SuccessDataAndReturn(NodeJson(nodeops::CreateNodeLogin(Pool(), Param(":name"), info)));
}

void NodeController::NodeGet() {
  SuccessDataAndReturn(NodeJson(nodeops::GetNodeLogin(Pool(), Param(":name"))));
}

void NodeController::NodePatch() {
  RecordSyslog(kModule, "节点/更新节点登录信息");
  nodeops::NodeInfo info = nodeops::ReadNodeInfo(Body());
  SuccessDataAndReturn(NodeJson(nodeops::PatchNodeLogin(Pool(), Param(":name"), info)));
}

// ---- The node views

namespace {

// The OS image versions the hourly poll stored; none when they cannot be read.
std::vector<resource::StoredOsVersion> StoredOsVersions(db::Pool& pool) {
  std::vector<resource::StoredOsVersion> out;
  try {
    for (models::Node& n : models::Node::GetAll(pool)) {
      out.push_back({std::move(n.HostName), std::move(n.RpmOstreeVersion)});
    }
  } catch (const std::exception&) {
    // Keeps the result all or nothing: entries added before a failure are dropped, and the node
    // list goes out without stored versions.
    out.clear();
  }
  return out;
}

}  // namespace

// Returns a plain reference, so something else must own the client. A client built for the request
// is kept in request_client_, which holds it for the controller's lifetime; returning it from a
// local pointer would leave the reference dangling.
kube::Client& NodeController::NodeViewClient() {
  if (K8sClientSet) return *K8sClientSet;
  request_client_ = ClientOrAnswer();
  return *request_client_;
}

std::shared_ptr<metric::MetricClient> NodeController::ActiveMetricClient() const {
  return IManager ? IManager->Metric().Client() : nullptr;
}

void NodeController::Get() {
  RecordSyslog(kModule, "节点/节点列表");
  kube::Client& client = NodeViewClient();
  dataselect::DataSelectQuery query = parser::ParseDataSelectPathParameter(QueryParams());
  query.metric_query = dataselect::StandardMetrics();
  // Held in a local because the operation gets only the raw pointer; this keeps the client alive
  // until the answer is built. It may be null.
  std::shared_ptr<metric::MetricClient> metric_client = ActiveMetricClient();
  Answer(
      [&] {
        // StoredOsVersions catches its own read errors, so a database failure costs the versions,
        // not the list. A GetNodeList failure becomes a 400, logged after the prefix below.
        return resource::toMyNodeList(resource::GetNodeList(client, query, metric_client.get()),
                                      StoredOsVersions(Pool()));
      },
      "Node list:");
}

void NodeController::Detail() {
  RecordSyslog(kModule, "节点/获取节点详情信息");
  kube::Client& client = NodeViewClient();
  dataselect::DataSelectQuery query = parser::ParseDataSelectPathParameter(QueryParams());
  query.metric_query = dataselect::StandardMetrics();
  std::shared_ptr<metric::MetricClient> metric_client = ActiveMetricClient();
  Answer(
      [&] { return resource::GetNodeDetail(client, metric_client.get(), Param(":name"), query); });
}

void NodeController::GetNodePodList() {
  RecordSyslog(kModule, "节点/获取node pod信息");
  kube::Client& client = NodeViewClient();
  dataselect::DataSelectQuery query = parser::ParseDataSelectPathParameter(QueryParams());
  // Passes no metric client and, unlike Get and Detail, sets no standard metrics on the query.
  Answer([&] { return resource::GetNodePods(client, nullptr, query, Param(":name")); });
}

void NodeController::GetNodeEventList() {
  RecordSyslog(kModule, "节点/获取node event信息");
  kube::Client& client = NodeViewClient();
  dataselect::DataSelectQuery query = parser::ParseDataSelectPathParameter(QueryParams());
  Answer([&] { return resource::GetNodeEvents(client, query, Param(":name")); });
}

}  // namespace controllers

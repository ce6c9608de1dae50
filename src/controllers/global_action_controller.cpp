/*
 * Creates resources from a submitted deploy spec, and reads, replaces or deletes one resource of a
 * kind named in the path. The last three share WithVerber, which builds the client and extracts
 * the path parameters; creation works from the configuration and the parsed body instead. Success
 * answers are written only after the cluster call has returned.
 */
#include "controllers/global_action_controller.h"

#include "client/cluster.h"
#include "client/deploy.h"
#include "client/verber.h"
#include "util/action_error.h"
#include "util/log.h"

namespace controllers {
namespace {

constexpr const char* kModule = "GlobalAction";

}  // namespace

// Builds a verber for this request and calls `f` with it and the path's kind, namespace and name.
// The verber is destroyed on return, so `f` must not keep a reference to it.
template <typename F>
void GlobalActionController::WithVerber(F&& f) {
  kube::Config config = client::GetK8sConfig(Conf());
  std::unique_ptr<client::ResourceVerber> verber = util::Attempt([&] {
    auto manager = client::GetClientManager(Conf());
    return client::NewResourceVerber(manager->VerberClient(&ctx(), config));
  });
  std::string kind = Param(":kind");
  std::string ns = Param(":namespace");
  std::string name = Param(":name");
  // The flag tells whether a namespace was given: "default" passes true, an empty one false.
  util::Attempt([&] { f(*verber, kind, !ns.empty(), ns, name); });
}

void GlobalActionController::Post() {
  RecordSyslog(kModule, "GlobalAction/创建资源");
  kube::Config config = client::GetK8sConfig(Conf());
  // Parsing finishes before anything is deployed, so a body that cannot be parsed creates nothing.
  client::AppDeploymentFromFileSpec spec =
      util::Attempt([&] { return client::ParseDeploySpec(Body()); });
  logs::Stderrf("Namespace for deploy from file: {}", spec.namespace_);
  util::Attempt([&] { client::DeployAppFromFile(config, spec); });
  SuccessData([&](json::Writer& w) {
    w.BeginObject();
    w.Field("name", spec.name);
    w.Field("content", spec.content);
    w.Field("error", "");
    w.EndObject();
  });
}

void GlobalActionController::GetYaml() {
  RecordSyslog(kModule, "GlobalAction/获取资源的yaml信息");
  std::string object;
  WithVerber([&](client::ResourceVerber& v, const std::string& kind, bool ns_set,
                 const std::string& ns,
                 const std::string& name) { object = v.Get(kind, ns_set, ns, name); });
  // The text is inserted without quoting or escaping, so Get must return valid JSON or the whole
  // answer is malformed.
  SuccessData([&](json::Writer& w) { w.Raw(object); });
}

void GlobalActionController::Put() {
  RecordSyslog(kModule, "GlobalAction/编辑资源的yaml信息");
  WithVerber([&](client::ResourceVerber& v, const std::string& kind, bool ns_set,
                 const std::string& ns, const std::string& name) {
    // The parsed value is discarded; Put receives the original body text, and a parse failure
    // stops before it is called.
    json::Parse(Body());  // a body that is not JSON is answered with the parser's text
    v.Put(kind, ns_set, ns, name, Body());
  });
  SuccessData(json::Value(""));
}

void GlobalActionController::Delete() {
  RecordSyslog(kModule, "GlobalAction/删除资源");
  WithVerber([&](client::ResourceVerber& v, const std::string& kind, bool ns_set,
                 const std::string& ns,
                 const std::string& name) { v.Delete(kind, ns_set, ns, name); });
  SuccessData(json::Value(""));
}

}  // namespace controllers

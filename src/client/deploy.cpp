/*
 * Creates the objects of a manifest one document at a time. For each, the lambda reads apiVersion
 * and kind, asks discovery which resource serves that kind, settles the namespace and sends the
 * object as JSON. One client serves the whole manifest.
 */
#include "client/deploy.h"

#include <stdexcept>

#include "client/errors.h"
#include "json/go_body.h"
#include "json/value.h"
#include "kube/client.h"
#include "kube/status_error.h"
#include "kube/yaml_to_json.h"
#include "util/log.h"

namespace client {
AppDeploymentFromFileSpec ParseDeploySpec(const std::string& body) {
  return json::DecodeGoBody<AppDeploymentFromFileSpec>(body,
                                                       "deployment.AppDeploymentFromFileSpec");
}

bool DeployAppFromFile(const kube::Config& config, const AppDeploymentFromFileSpec& spec) {
  kube::Client client(config);
  kube::ForEachManifestDocument(spec.content, [&](const json::Value& obj) {
    if (!obj.is_object()) {
      throw std::runtime_error(std::string("json: cannot unmarshal ") + json::GoTypeName(obj) +
                               " into Go value of type map[string]interface {}");
    }
    std::string api_version = obj.GetString("apiVersion");
    std::string kind = obj.GetString("kind");
    if (api_version.empty()) throw std::runtime_error("groupVersion shouldn't be empty");
    // Refuses what is no group/version before it gets near a request.
    kube::GroupVersion gv = kube::ParseGroupVersion(api_version);
    kube::APIResourceList resources = client.ServerResourcesForGroupVersion(api_version);
    const kube::APIResource* found = nullptr;
    for (const auto& r : resources.resources) {
      // Names with a slash are subresources. In apps/v1 both "deployments" and
      // "deployments/status" have the kind Deployment, and only the first can be created.
      if (r.kind == kind && r.name.find('/') == std::string::npos) {
        found = &r;
        break;
      }
    }
    if (!found) throw std::runtime_error("unknown resource kind: " + kind);
    std::string ns = spec.namespace_;
    // With "_all", an object whose metadata.namespace is "dev" goes to "dev", and one without
    // metadata gets "". Any other value is used as given, even if the object names another
    // namespace.
    if (ns == "_all") {
      const json::Value* meta = obj.Find("metadata");
      ns = meta ? meta->GetString("namespace") : "";
    }
    try {
      client.Create(gv.group, gv.version, found->name, found->namespaced, ns, obj.Dump());
    } catch (...) {
      // Only failures of the create call are localised; the errors thrown earlier in the lambda
      // keep their own text.
      std::rethrow_exception(LocalizeError(std::current_exception()));
    }
  });
  return true;
}

}  // namespace client

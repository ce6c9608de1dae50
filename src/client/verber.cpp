/*
 * Deletes, reads and replaces cluster objects given by kind, namespace and name. The three
 * operations share one path: Resolve turns the kind into a REST client, a resource name and a
 * namespaced flag, Target aims a request with them, and the operation adds headers or a body and
 * sends it. Kinds in the mapping table use one of the ready clients in `c_`; other kinds are
 * looked up on the API server as custom resource definitions. No method changes `c_` after
 * construction.
 */
#include "client/verber.h"

#include "json/value.h"
#include "kube/client.h"
#include "kube/kind_mapping.h"
#include "kube/status_error.h"

namespace client {

namespace {

// What Resolve learns about a kind and Target needs. The client already stands for the group and
// version, so neither is kept here.
struct ResourceSpec {
  kube::RESTClient client;
  std::string resource;
  bool namespaced = false;
};

class resourceVerber : public ResourceVerber {
 public:
  explicit resourceVerber(VerberClients c) : c_(std::move(c)) {}

  void Delete(const std::string& kind, bool namespace_set, const std::string& ns,
              const std::string& name) override {
    ResourceSpec spec = Resolve(kind, namespace_set, ns, name);
    auto req = Target(spec.client.Delete(), spec, ns, name);
    // With foreground propagation Kubernetes removes dependents first, such as the ReplicaSets of
    // a Deployment. The object can therefore still be visible for a while after the request has
    // succeeded.
    req.Body(R"({"kind":"DeleteOptions","apiVersion":"v1","propagationPolicy":"Foreground"})");
    req.SetHeader("Content-Type", "application/json");
    req.Do();
  }

  std::string Get(const std::string& kind, bool namespace_set, const std::string& ns,
                  const std::string& name) override {
    ResourceSpec spec = Resolve(kind, namespace_set, ns, name);
    auto req = Target(spec.client.Get(), spec, ns, name);
    req.SetHeader("Accept", "application/json");
    std::string body = req.Do();
    // The answer goes into ours as it stands, so it must be JSON.
    std::string error;
    if (!json::TryParse(body, &error)) {
      throw kube::StatusError::Transport("the API server's answer is not JSON: " + error);
    }
    // The parsed value is dropped and the server's text is returned unchanged, so key order and
    // number formatting survive.
    return body;
  }

  void Put(const std::string& kind, bool namespace_set, const std::string& ns,
           const std::string& name, const std::string& raw_json) override {
    ResourceSpec spec = Resolve(kind, namespace_set, ns, name);
    auto req = Target(spec.client.Put(), spec, ns, name);
    req.SetHeader("Content-Type", "application/json");
    // A PUT replaces the whole object, so `raw_json` must be the complete object and not just the
    // changed fields.
    req.Body(raw_json);
    req.Do();
  }

 private:
  // The request aimed at the object: its resource and name, inside the namespace when
  // the kind is namespaced.
  static kube::Request Target(kube::Request req, const ResourceSpec& spec, const std::string& ns,
                              const std::string& name) {
    req.Resource(spec.resource).Name(name);
    // For a cluster-wide kind `ns` is not used; Resolve has already refused a call that set one.
    if (spec.namespaced) req.Namespace(ns);
    return req;
  }

  ResourceSpec Resolve(const std::string& kind, bool namespace_set, const std::string& ns,
                       const std::string& name) {
    // The request builder checks these too; checking first keeps the kind lookup (a
    // request of its own) from running for an object that cannot exist.
    kube::CheckPathSegment("resource kind", kind);
    kube::CheckPathSegment("resource name", name);
    if (namespace_set) kube::CheckPathSegment("namespace", ns);

    ResourceSpec spec;
    std::string client_type;
    const auto& table = kube::KindToAPIMapping();
    // The table comes first, so a kind found in it needs no custom resource lookup.
    if (auto it = table.find(kind); it != table.end()) {
      spec.resource = it->second.Resource;
      spec.namespaced = it->second.Namespaced;
      client_type = it->second.ClientType;
    } else {
      ResolveCustomResource(kind, &spec);
    }
    // Both mismatches are refused before a request is built. Otherwise Target would silently drop
    // a namespace given for a cluster-wide kind, or use an unset one for a namespaced kind.
    if (namespace_set && !spec.namespaced) {
      throw kube::StatusError(500, kube::kReasonInvalid,
                              "Set namespace for not-namespaced resource kind: " + kind);
    }
    if (!namespace_set && spec.namespaced) {
      throw kube::StatusError(500, kube::kReasonInvalid,
                              "Set no namespace for namespaced resource kind: " + kind);
    }
    if (client_type.empty()) return spec;  // custom resource: its own client
    if (client_type == "plugin") {
      // No plugin client exists in this console.
      throw kube::StatusError(
          400, kube::kReasonBadRequest,
          "resource kind \"plugin\" is not served: no plugin client is configured");
    }
    if (client_type == "appsclient") {
      spec.client = c_.apps_client;
    } else if (client_type == "batchclient") {
      spec.client = c_.batch_client;
    } else if (client_type == "betabatchclient") {
      spec.client = BetaBatchOrV1();
    } else if (client_type == "autoscalingclient") {
      spec.client = c_.autoscaling_client;
    } else if (client_type == "storageclient") {
      spec.client = c_.storage_client;
    } else if (client_type == "rbacclient") {
      spec.client = c_.rbac_client;
    } else if (client_type == "networkingclient") {
      spec.client = c_.networking_client;
    } else if (client_type == "apiextensionsclient") {
      spec.client = c_.api_extensions_client;
    } else {
      // Any client type not named above ends up at the core v1 client, so a new type in the table
      // needs its own branch here.
      spec.client = c_.client;
    }
    return spec;
  }

  // Kubernetes 1.25 and later serve cron jobs only as batch/v1; ask discovery once.
  kube::RESTClient BetaBatchOrV1() {
    // A batch group listing v1 and v1beta1 keeps the beta client; one listing only v1 switches to
    // batch/v1. If the group is absent or discovery fails with a StatusError, the beta client
    // stays.
    try {
      kube::Client discovery(c_.config);
      for (const auto& g : discovery.ServerGroups()) {
        if (g.name != "batch") continue;
        for (const auto& v : g.versions) {
          if (v.version == "v1beta1") return c_.beta_batch_client;
        }
        return c_.batch_client;
      }
    } catch (const kube::StatusError&) {
      // Discovery failed: keep the table's client and let the request itself report.
    }
    return c_.beta_batch_client;
  }

  void ResolveCustomResource(const std::string& kind, ResourceSpec* spec) {
    std::string body;
    try {
      // Definitions are stored under "plural.group", so `kind` must be that full name for a custom
      // resource: "widgets.example.com", not "Widget".
      body = c_.api_extensions_client.Get().Resource("customresourcedefinitions").Name(kind).Do();
    } catch (const kube::StatusError& e) {
      // Only a plain not-found answer means an unknown kind. Other status errors, such as a 403,
      // go on to the caller unchanged.
      if (e.code() == 404 && e.reason() == kube::kReasonNotFound) {
        throw kube::StatusError(500, kube::kReasonInvalid, "Unknown resource kind: " + kind);
      }
      throw;
    }
    json::Value crd = json::Parse(body);
    std::string group, version, resource;
    const json::Value* s = crd.Find("spec");
    const json::Value* versions = s ? s->Find("versions") : nullptr;
    if (versions && versions->is_array() && !versions->as_array().empty()) {
      group = s->GetString("group");
      version = versions->as_array()[0].GetString("name");
      const json::Value* st = crd.Find("status");
      const json::Value* accepted = st ? st->Find("acceptedNames") : nullptr;
      // The plural comes from the status, which holds the names the API server accepted, and not
      // from those requested in the spec. With group "example.com", first version "v1" and plural
      // "widgets", requests go to "widgets" under /apis/example.com/v1.
      resource = accepted ? accepted->GetString("plural") : "";
    }
    // Resolve compares this flag with `namespace_set` after the lookup, so custom resources obey
    // the same namespace rule as table kinds.
    spec->namespaced = s && s->GetString("scope") == "Namespaced";
    spec->resource = resource;
    // A copy, because NewRESTClient overwrites group, version and path in what it is given, while
    // `c_.config` is needed unchanged for later lookups.
    kube::Config cfg = c_.config;
    spec->client = NewRESTClient(cfg, group, version);
  }

  VerberClients c_;
};

}  // namespace

std::unique_ptr<ResourceVerber> NewResourceVerber(VerberClients clients) {
  return std::make_unique<resourceVerber>(std::move(clients));
}

}  // namespace client

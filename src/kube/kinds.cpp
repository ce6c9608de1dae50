#include "kube/kinds.h"

namespace kube {

std::string ServedVersion(Client& client, const KindInfo& info) {
  if (info.fallback_version.empty()) return std::string(info.version);
  try {
    for (const APIGroup& g : client.ServerGroups()) {
      if (g.name != info.group) continue;
      for (const GroupVersionForDiscovery& v : g.versions) {
        if (v.version == info.version) return std::string(info.version);
      }
      return std::string(info.fallback_version);
    }
  } catch (const StatusError&) {
    // Keep the preferred version; the request itself reports what is wrong.
  }
  return std::string(info.version);
}

namespace kinds_detail {

namespace {

Request Target(Client& client, const KindInfo& info, std::string_view ns) {
  Request req = client.ForGroupVersion(info.group, ServedVersion(client, info)).Get();
  req.Resource(info.resource);
  if (info.namespaced && !ns.empty()) req.Namespace(ns);
  return req;
}

}  // namespace

void StreamList(Client& client, const KindInfo& info, std::string_view ns,
                const ListOptions& options, BodySink& sink) {
  Request req = Target(client, info, ns);
  if (!options.label_selector.empty()) req.Param("labelSelector", options.label_selector);
  if (!options.field_selector.empty()) req.Param("fieldSelector", options.field_selector);
  req.Stream(sink);
}

std::string GetBody(Client& client, const KindInfo& info, std::string_view ns,
                    std::string_view name) {
  Request req = client.ForGroupVersion(info.group, ServedVersion(client, info)).Get();
  req.Resource(info.resource).Name(name);
  // An empty namespace of a namespaced kind is refused by the request, as the Go client does.
  if (info.namespaced) req.Namespace(ns);
  return req.Do();
}

}  // namespace kinds_detail

}  // namespace kube

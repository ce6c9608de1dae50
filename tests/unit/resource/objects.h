// Typed Kubernetes objects for the view tests, written as the API server sends them (the
// real decoders read them), with small helpers for the common shapes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kube/types/decode.h"
#include "resource/dataselect/parser.h"

namespace testing_resource {

inline kube::Pod PodFrom(std::string_view json) { return kube::DecodePod(json); }
inline kube::Event EventFrom(std::string_view json) { return kube::DecodeEvent(json); }
inline kube::Deployment DeploymentFrom(std::string_view json) {
  return kube::DecodeDeployment(json);
}
inline kube::ReplicaSet ReplicaSetFrom(std::string_view json) {
  return kube::DecodeReplicaSet(json);
}

// A pod `name` (UID "uid-<name>") in `phase`, controlled by the object of `owner_uid` ("" for
// none), with a Ready condition of `ready` ("" for none).
inline kube::Pod MakePod(const std::string& name, const std::string& phase,
                         const std::string& owner_uid = "", const std::string& ready = "") {
  std::string owner = owner_uid.empty() ? ""
                                        : R"(,"ownerReferences":[{"kind":"ReplicaSet","name":"rs",)"
                                          R"("uid":")" +
                                              owner_uid + R"(","controller":true}])";
  std::string conditions =
      ready.empty() ? "" : R"(,"conditions":[{"type":"Ready","status":")" + ready + R"("}])";
  return PodFrom(R"({"metadata":{"name":")" + name + R"(","namespace":"ns","uid":"uid-)" + name +
                 R"(")" + owner + R"(},"status":{"phase":")" + phase + R"(")" + conditions + "}}");
}

// An event about the object of `uid` with this reason and type ("" for none).
inline kube::Event MakeEvent(const std::string& uid, const std::string& reason,
                             const std::string& type, const std::string& message = "m") {
  return EventFrom(R"({"metadata":{"name":"e-)" + uid + "-" + reason +
                   R"(","namespace":"ns"},"involvedObject":{"kind":"Pod","uid":")" + uid +
                   R"("},"reason":")" + reason + R"(","message":")" + message + R"(","type":")" +
                   type + R"("})");
}

// A data-select query from query parameters ("page=1&itemsPerPage=2&sortBy=a,name").
inline dataselect::DataSelectQuery QueryOf(std::string_view params) {
  return parser::ParseDataSelectPathParameter([params](std::string_view key) {
    size_t pos = 0;
    while (pos <= params.size()) {
      size_t amp = params.find('&', pos);
      std::string_view pair = params.substr(pos, amp == std::string_view::npos ? amp : amp - pos);
      if (pair.substr(0, pair.find('=')) == key && pair.find('=') != std::string_view::npos) {
        return std::string(pair.substr(pair.find('=') + 1));
      }
      if (amp == std::string_view::npos) break;
      pos = amp + 1;
    }
    return std::string();
  });
}

}  // namespace testing_resource

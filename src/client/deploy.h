// Creation of every object of a manifest text (YAML documents or a JSON stream), in
// order, through discovery and the generic create call. Objects created before a
// failing document stay created.
#pragma once

#include <string>

#include "json/record.h"
#include "kube/config.h"

namespace client {

struct AppDeploymentFromFileSpec {
  std::string name;        // echoed back
  std::string namespace_;  // "_all": each object's own metadata.namespace
  std::string content;
  bool validate = false;  // accepted, not used
};
constexpr auto JsonFields(json::Tag<AppDeploymentFromFileSpec>) {
  using T = AppDeploymentFromFileSpec;
  return json::Fields{
      json::Field("name", &T::name),
      json::Field("namespace", &T::namespace_),
      json::Field("content", &T::content),
      json::Field("validate", &T::validate),
  };
}

struct AppDeploymentFromFileResponse {
  std::string name;
  std::string content;
  std::string error;  // always ""
};

// Decodes the request body as Go's json.Unmarshal would into the spec (type errors worded
// as Go words them); throws std::runtime_error with that text.
AppDeploymentFromFileSpec ParseDeploySpec(const std::string& body);

// Returns true when everything was created; throws the first failure (a kube::StatusError
// localised by LocalizeError, or std::runtime_error for a document that does not read).
bool DeployAppFromFile(const kube::Config& config, const AppDeploymentFromFileSpec& spec);

}  // namespace client

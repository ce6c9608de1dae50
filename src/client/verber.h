// The resource verber: read, replace and delete one object of any kind given as text.
// A kind is looked up in the kind table, else taken as the full name of a custom
// resource definition. Built per request; not shared between threads.
// Failures throw kube::StatusError (messages as the API server or the kind rules word
// them). A kind, namespace or name that could never be a path segment is refused before
// any request; so is a read whose answer is not JSON. Both errors carry no HTTP code.
#pragma once

#include <memory>
#include <string>

#include "client/manager.h"
#include "kube/config.h"

namespace client {

class ResourceVerber {
 public:
  virtual ~ResourceVerber() = default;
  virtual void Delete(const std::string& kind, bool namespace_set, const std::string& ns,
                      const std::string& name) = 0;
  // The object as the API server returns it in JSON.
  virtual std::string Get(const std::string& kind, bool namespace_set, const std::string& ns,
                          const std::string& name) = 0;
  virtual void Put(const std::string& kind, bool namespace_set, const std::string& ns,
                   const std::string& name, const std::string& raw_json) = 0;
};

// The verber over the REST clients of a manager's VerberClient.
std::unique_ptr<ResourceVerber> NewResourceVerber(VerberClients clients);

}  // namespace client

// One object of a namespaced kind, named by its namespace and its name. Views that take both
// take this, built with designated initializers ({.namespace_ = ns, .name = name}), so the two
// texts cannot trade places at a call. A view of the texts it is built from.
#pragma once

#include <string_view>

namespace resource {

struct ObjectRef {
  std::string_view namespace_;
  std::string_view name;
};

}  // namespace resource

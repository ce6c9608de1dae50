/*
 * Splits a namespace restriction in two: for {"a", "b"} the request parameter is empty, so Matches
 * has to drop the items of other namespaces afterwards.
 */
#include "resource/dataselect/namespace_query.h"

#include <algorithm>
#include <utility>

namespace dataselect {

std::string NamespaceQuery::ToRequestParam() const {
  return namespaces.size() == 1 ? namespaces.front() : std::string();
}

bool NamespaceQuery::Matches(std::string_view ns) const {
  return namespaces.empty() ||
         std::find(namespaces.begin(), namespaces.end(), ns) != namespaces.end();
}

NamespaceQuery NewNamespaceQuery(std::vector<std::string> namespaces) {
  return {std::move(namespaces)};
}

}  // namespace dataselect

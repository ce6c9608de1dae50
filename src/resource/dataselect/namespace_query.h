// The namespaces a list view asks for. Plain value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dataselect {

struct NamespaceQuery {
  std::vector<std::string> namespaces;  // empty: all namespaces

  // The one namespace to ask the API server for, or "" (all namespaces) when the query
  // names none or several; the caller then keeps the items whose namespace Matches.
  std::string ToRequestParam() const;
  // True when the query is empty or names this namespace (whole, case-sensitive).
  bool Matches(std::string_view ns) const;

  friend bool operator==(const NamespaceQuery&, const NamespaceQuery&) = default;
};

NamespaceQuery NewNamespaceQuery(std::vector<std::string> namespaces);

}  // namespace dataselect

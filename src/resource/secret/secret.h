// Secrets: the list (one summary per secret, with its type) and the detail of one, with its
// data as Kubernetes shows it (each value's bytes in standard, padded Base64). The values
// are answered to the console user; they never reach a log line.
// A fetch (Get*) and a pure build over typed objects (ToSecretList, Build*) per view. Get*
// throw kube::StatusError with the API's text; non-critical errors are carried in "errors".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "kube/client.h"
#include "kube/types/codec.h"
#include "kube/types/core.h"
#include "resource/common/errors.h"
#include "resource/common/object_cell.h"
#include "resource/common/view_meta.h"
#include "resource/dataselect/namespace_query.h"
#include "resource/dataselect/query.h"

namespace resource {

inline constexpr std::string_view kResourceKindSecret = "secret";

// "name", "namespace", "creationTimestamp".
class SecretCell : public ObjectCell<kube::Secret> {
 public:
  using ObjectCell::ObjectCell;
};

// The summary of one secret.
struct Secret {
  ViewObjectMeta object_meta;
  TypeMeta type_meta;
  std::string type;  // "Opaque", "kubernetes.io/tls", ...
};

constexpr auto JsonFields(json::Tag<Secret>) {
  using T = Secret;
  return json::Fields{
      json::Field("objectMeta", &T::object_meta),
      json::Field("typeMeta", &T::type_meta),
      json::Field("type", &T::type),
  };
}

struct SecretList {
  ListMeta list_meta;           // secrets left after the filter, before paging
  std::vector<Secret> secrets;  // the page
  NonCriticalErrors errors;
};

constexpr auto JsonFields(json::Tag<SecretList>) {
  using T = SecretList;
  return json::Fields{
      json::Field("listMeta", &T::list_meta),
      json::Field("secrets", &T::secrets),
      json::Field("errors", &T::errors),
  };
}

struct SecretDetail {
  Secret secret;         // its keys come first, at the top level
  kube::StringMap data;  // Base64 texts; null when the secret has none
};

constexpr auto JsonFields(json::Tag<SecretDetail>) {
  using T = SecretDetail;
  return json::Fields{
      json::Inline(&T::secret),
      json::Field("data", &T::data, json::kNullIfEmpty),
  };
}

// The list from fetched secrets: filtered, counted, sorted and paged by `query`.
SecretList ToSecretList(const std::vector<kube::Secret>& secrets, NonCriticalErrors errors,
                        const dataselect::DataSelectQuery& query);

SecretDetail BuildSecretDetail(const kube::Secret& secret);

// The secrets of the queried namespaces (every namespace when it names none), fetched in
// the calling thread.
SecretList GetSecretList(kube::Client& client, const dataselect::NamespaceQuery& ns_query,
                         const dataselect::DataSelectQuery& query);

// One secret (the API's not-found error when there is none).
SecretDetail GetSecretDetail(kube::Client& client, std::string_view ns, std::string_view name);

}  // namespace resource

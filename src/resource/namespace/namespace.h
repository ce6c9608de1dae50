// Namespaces: the list with each namespace's phase, and the detail of one namespace with
// its resource quotas and limit ranges. The namespace's events are the event view's
// (GetNamespaceEvents).
//
// Get* throw kube::StatusError with the API's text; non-critical errors (403, 401) are
// carried in the record's "errors".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "kube/client.h"
#include "kube/types/core.h"
#include "resource/common/errors.h"
#include "resource/common/object_cell.h"
#include "resource/common/view_meta.h"
#include "resource/dataselect/cell.h"
#include "resource/dataselect/query.h"
#include "resource/limitrange/limitrange.h"
#include "resource/resourcequota/resourcequota.h"

namespace resource {

// A namespace as the selection engine sees it: "name", "creationTimestamp", and
// "namespace", always empty. No metrics. The namespace must outlive the cell.
using NamespaceCell = ClusterObjectCell<kube::Namespace>;

struct Namespace {
  ViewObjectMeta object_meta;
  TypeMeta type_meta;
  std::string phase;  // status.phase as the API reports it
};

constexpr auto JsonFields(json::Tag<Namespace>) {
  using T = Namespace;
  return json::Fields{
      json::Field("objectMeta", &T::object_meta),
      json::Field("typeMeta", &T::type_meta),
      json::Field("phase", &T::phase),
  };
}

struct NamespaceList {
  ListMeta list_meta;                 // namespaces left after the filter
  std::vector<Namespace> namespaces;  // the page; [] when empty
  NonCriticalErrors errors;
};

constexpr auto JsonFields(json::Tag<NamespaceList>) {
  using T = NamespaceList;
  return json::Fields{
      json::Field("listMeta", &T::list_meta),
      json::Field("namespaces", &T::namespaces),
      json::Field("errors", &T::errors),
  };
}

struct NamespaceDetail {
  Namespace ns;  // its keys come first, at the top level
  resourcequota::ResourceQuotaDetailList resource_quota_list;
  // null when the limit ranges could not be read; [] when there are none
  std::optional<std::vector<limitrange::LimitRangeItem>> resource_limits;
  NonCriticalErrors errors;
};

constexpr auto JsonFields(json::Tag<NamespaceDetail>) {
  using T = NamespaceDetail;
  return json::Fields{
      json::Inline(&T::ns),
      json::Field("resourceQuotaList", &T::resource_quota_list),
      json::Field("resourceLimits", &T::resource_limits),
      json::Field("errors", &T::errors),
  };
}

inline constexpr std::string_view kResourceKindNamespace = "namespace";

Namespace toNamespace(const kube::Namespace& ns);

// The namespaces filtered, counted, sorted and paged by `query`.
NamespaceList toNamespaceList(const std::vector<kube::Namespace>& namespaces,
                              NonCriticalErrors errors, const dataselect::DataSelectQuery& query);

NamespaceList GetNamespaceList(kube::Client& client, const dataselect::DataSelectQuery& query);

// The namespace (the API's not-found error when there is none) with its quotas and limit
// ranges; a refused quota or limit range list leaves its part empty (null for the limit
// ranges) and its error in "errors", any other failure fails the detail.
NamespaceDetail GetNamespaceDetail(kube::Client& client, std::string_view name);

}  // namespace resource

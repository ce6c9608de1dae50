// Turns a request's query parameters (itemsPerPage, page, sortBy, filterBy) into a
// DataSelectQuery and its :namespace path parameter into a NamespaceQuery. Knows no web
// framework: a controller passes the parameters in. Malformed parameters never fail: each
// falls back to NoPagination, NoSort or NoFilter on its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "resource/dataselect/namespace_query.h"
#include "resource/dataselect/query.h"

namespace parser {

// The value of a query parameter, "" when absent.
using QueryLookup = std::function<std::string(std::string_view name)>;

// Pagination, sort and filter from the parameters; a new, empty MetricQuery.
dataselect::DataSelectQuery ParseDataSelectPathParameter(const QueryLookup& query);

// The value of :namespace ("" when the route has none), split at commas, each part trimmed
// of spaces, empty parts dropped.
dataselect::NamespaceQuery ParseNamespacePathParameter(std::string_view namespace_param);

// itemsPerPage and one-based page, both decimal signed 64-bit integers with an optional
// sign; either missing or malformed gives NoPagination.
dataselect::PaginationQuery parsePaginationPathParameter(const QueryLookup& query);
// sortBy: "d,creationTimestamp,a,name".
dataselect::SortQuery parseSortPathParameter(const QueryLookup& query);
// filterBy: "name,nginx,namespace,default".
dataselect::FilterQuery parseFilterPathParameter(const QueryLookup& query);

}  // namespace parser

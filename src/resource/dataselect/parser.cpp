#include "resource/dataselect/parser.h"

#include <charconv>
#include <limits>
#include <optional>

#include "util/number.h"
#include "util/text.h"

namespace parser {

namespace {

// Base-10 int64 as Go's strconv.ParseInt(s, 10, 64) reads it; nullopt for anything else.
std::optional<int64_t> ParseInt64(std::string_view s) {
  util::ParsedInt n = util::ParseInt64(s);
  if (!n.ok()) return std::nullopt;
  return n.value;
}

}  // namespace

dataselect::PaginationQuery parsePaginationPathParameter(const QueryLookup& query) {
  std::optional<int64_t> items_per_page = ParseInt64(query("itemsPerPage"));
  if (!items_per_page) return dataselect::NoPagination();
  std::optional<int64_t> page = ParseInt64(query("page"));
  if (!page) return dataselect::NoPagination();
  // The page is one-based on the wire. The lowest int64 has no predecessor; it stays the
  // negative page it was, which means no pagination either way.
  int64_t zero_based = *page == std::numeric_limits<int64_t>::min() ? *page : *page - 1;
  return dataselect::NewPaginationQuery(*items_per_page, zero_based);
}

dataselect::SortQuery parseSortPathParameter(const QueryLookup& query) {
  return dataselect::NewSortQuery(util::Split(query("sortBy"), ','));
}

dataselect::FilterQuery parseFilterPathParameter(const QueryLookup& query) {
  return dataselect::NewFilterQuery(util::Split(query("filterBy"), ','));
}

dataselect::DataSelectQuery ParseDataSelectPathParameter(const QueryLookup& query) {
  return {parsePaginationPathParameter(query), parseSortPathParameter(query),
          parseFilterPathParameter(query), dataselect::MetricQuery{}};
}

dataselect::NamespaceQuery ParseNamespacePathParameter(std::string_view namespace_param) {
  std::vector<std::string> names;
  for (const std::string& part : util::Split(namespace_param, ',')) {
    size_t b = part.find_first_not_of(' ');
    if (b == std::string::npos) continue;
    size_t e = part.find_last_not_of(' ');
    names.push_back(part.substr(b, e - b + 1));
  }
  return dataselect::NewNamespaceQuery(std::move(names));
}

}  // namespace parser

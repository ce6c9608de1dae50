/*
 * Fixes how request parameters turn into pagination, sort and filter queries, and how a namespace
 * parameter is split and matched. The query parsers fetch their parameters through a lookup
 * callback that answers an empty text for a missing one, so absent and empty lead to the same
 * result. Bad input raises no error: the parameter concerned falls back to its "no" value and the
 * others keep theirs. The namespace tests need no callback and work on plain texts and lists.
 */
#include "resource/dataselect/parser.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

namespace {

using dataselect::FilterBy;
using dataselect::FilterQuery;
using dataselect::PaginationQuery;
using dataselect::SortBy;
using dataselect::SortQuery;
using dataselect::StdComparableString;

using Params = std::map<std::string, std::string>;

// The returned function refers to the map without copying it, so the map must outlive it. The
// tests pass a named variable or a field of the current case.
parser::QueryLookup Lookup(const Params& params) {
  return [&params](std::string_view name) {
    auto it = params.find(std::string(name));
    return it == params.end() ? std::string() : it->second;
  };
}

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The size is stored as given, but the page is stored counting from 0, so "+3" becomes 2 and "0"
// becomes -1. Both parameters must be present and be whole decimal numbers: one sign and leading
// zeros are accepted, while blanks, exponents, hex and digit separators are not. A number one
// beyond either end of the int64 range is rejected as well, not clamped.
TEST(ParserTest, Pagination) {
  const PaginationQuery no = dataselect::NoPagination();
  // Many cases below expect this value, so the test stops at once if it is not what they assume.
  ASSERT_EQ(no, (PaginationQuery{-1, -1}));
  struct Case {
    Params params;
    PaginationQuery want;
  } cases[] = {
      {{}, no},
      {{{"itemsPerPage", "10"}, {"page", "1"}}, {10, 0}},
      {{{"itemsPerPage", "+10"}, {"page", "+3"}}, {10, 2}},
      {{{"itemsPerPage", "10"}, {"page", "0"}}, {10, -1}},
      {{{"itemsPerPage", "-5"}, {"page", "1"}}, {-5, 0}},
      {{{"itemsPerPage", "0"}, {"page", "1"}}, {0, 0}},
      {{{"itemsPerPage", "-0"}, {"page", "01"}}, {0, 0}},
      {{{"itemsPerPage", "10"}}, no},
      {{{"page", "2"}}, no},
      {{{"itemsPerPage", "10"}, {"page", ""}}, no},
      {{{"itemsPerPage", "10"}, {"page", "abc"}}, no},
      {{{"itemsPerPage", "1e3"}, {"page", "1"}}, no},
      {{{"itemsPerPage", " 10"}, {"page", "1"}}, no},
      {{{"itemsPerPage", "10 "}, {"page", "1"}}, no},
      {{{"itemsPerPage", "0x10"}, {"page", "1"}}, no},
      {{{"itemsPerPage", "1_0"}, {"page", "1"}}, no},
      {{{"itemsPerPage", "+-1"}, {"page", "1"}}, no},
      {{{"itemsPerPage", "--1"}, {"page", "1"}}, no},
      {{{"itemsPerPage", "+"}, {"page", "1"}}, no},
      {{{"itemsPerPage", "-"}, {"page", "1"}}, no},
      {{{"itemsPerPage", "9223372036854775807"}, {"page", "1"}}, {kMax, 0}},
      {{{"itemsPerPage", "9223372036854775808"}, {"page", "1"}}, no},
      {{{"itemsPerPage", "-9223372036854775809"}, {"page", "1"}}, no},
      // The lowest page has no predecessor: it stays negative (no pagination) instead of
      // wrapping around to the highest page.
      {{{"itemsPerPage", "10"}, {"page", "-9223372036854775808"}}, {10, kMin}},
  };
  for (const auto& c : cases) {
    auto got = parser::parsePaginationPathParameter(Lookup(c.params));
    EXPECT_EQ(got, c.want) << testing::PrintToString(c.params);
  }
}

// The text is read as pairs of direction and property, where a gives true and d gives false. An
// odd number of parts or an unknown direction discards the whole list, including the pairs before
// it. An empty property name is still a valid pair.
TEST(ParserTest, Sort) {
  struct Case {
    const char* sort_by;  // nullptr: absent
    SortQuery want;
  } cases[] = {
      {nullptr, dataselect::NoSort()},
      {"", dataselect::NoSort()},
      {"d,creationTimestamp,a,name", {{{"creationTimestamp", false}, {"name", true}}}},
      {"a,name,d,namespace", {{{"name", true}, {"namespace", false}}}},
      {"a,whatever", {{{"whatever", true}}}},  // the property is not checked
      {"a,", {{{"", true}}}},
      {"x,name", dataselect::NoSort()},
      {"A,name", dataselect::NoSort()},
      {"asc,name", dataselect::NoSort()},
      {",name", dataselect::NoSort()},
      {"a", dataselect::NoSort()},
      {"a,name,d", dataselect::NoSort()},
      {"a,name,D,namespace", dataselect::NoSort()},  // one bad pair spoils all
  };
  for (const auto& c : cases) {
    Params params;
    // The key is left out of the map for a null entry, so the absent parameter is tried as well as
    // the empty one.
    if (c.sort_by) params["sortBy"] = c.sort_by;
    EXPECT_EQ(parser::parseSortPathParameter(Lookup(params)), c.want)
        << (c.sort_by ? c.sort_by : "(absent)");
  }
}

// Pairs of property and value. Either half may be empty, as in "name," and ",x", but an odd number
// of parts gives no filter at all instead of using the complete pairs.
TEST(ParserTest, Filter) {
  auto f = [](std::string property, std::string value) {
    return FilterBy{std::move(property), StdComparableString(std::move(value))};
  };
  struct Case {
    const char* filter_by;
    FilterQuery want;
  } cases[] = {
      {nullptr, dataselect::NoFilter()},
      {"", dataselect::NoFilter()},
      {"name,nginx", {{f("name", "nginx")}}},
      {"name,nginx,namespace,default", {{f("name", "nginx"), f("namespace", "default")}}},
      {"name,", {{f("name", "")}}},
      {",x", {{f("", "x")}}},
      {"name", dataselect::NoFilter()},
      {"name,a,b", dataselect::NoFilter()},
  };
  for (const auto& c : cases) {
    Params params;
    if (c.filter_by) params["filterBy"] = c.filter_by;
    EXPECT_EQ(parser::parseFilterPathParameter(Lookup(params)), c.want)
        << (c.filter_by ? c.filter_by : "(absent)");
  }
}

// Size and filter are malformed here while the sort text is good, so only the sort may survive.
TEST(ParserTest, DataSelectQueryFallsBackPerParameter) {
  Params params = {
      {"itemsPerPage", "ten"}, {"page", "1"}, {"sortBy", "d,name"}, {"filterBy", "name"}};
  dataselect::DataSelectQuery q = parser::ParseDataSelectPathParameter(Lookup(params));
  EXPECT_EQ(q.pagination_query, dataselect::NoPagination());
  EXPECT_EQ(q.sort_query, (SortQuery{{{"name", false}}}));
  EXPECT_EQ(q.filter_query, dataselect::NoFilter());
  // Request parameters do not ask for metrics; whoever wants them has to fill in this part after
  // parsing.
  EXPECT_FALSE(q.metric_query.metric_names);
  EXPECT_FALSE(q.metric_query.aggregations);
}

// The text is split at commas, blanks around each part are removed and empty parts are dropped: "
// ns1 , ns2 ,," has four parts, of which two remain. Case is kept. A text of nothing but blanks
// and commas ends as an empty list, which selects all namespaces.
TEST(ParserTest, NamespacePathParameter) {
  using V = std::vector<std::string>;
  struct Case {
    const char* param;
    V want;
  } cases[] = {
      {"", {}},
      {"default", {"default"}},
      {" ns1 , ns2 ,,", {"ns1", "ns2"}},
      {"a,,b", {"a", "b"}},
      {" , ", {}},
      {"\tns", {"\tns"}},  // only the space character is trimmed
      {"Kube-System", {"Kube-System"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parser::ParseNamespacePathParameter(c.param).namespaces, c.want) << c.param;
  }
}

// An empty list matches any namespace, even the empty name. One namespace can be put into the
// request itself. With two or more the request parameter is empty, as for all namespaces, so
// Matches has to narrow down what comes back. Names must be equal as a whole and in case.
TEST(NamespaceQueryTest, RequestParamAndMatches) {
  struct Case {
    std::vector<std::string> namespaces;
    std::string request_param;
    std::vector<std::pair<std::string, bool>> matches;
  } cases[] = {
      {{}, "", {{"default", true}, {"", true}}},
      {{"ns1"}, "ns1", {{"ns1", true}, {"ns2", false}, {"NS1", false}, {"ns", false}}},
      {{"ns1", "ns2"}, "", {{"ns1", true}, {"ns2", true}, {"ns3", false}, {"", false}}},
  };
  for (const auto& c : cases) {
    auto q = dataselect::NewNamespaceQuery(c.namespaces);
    EXPECT_EQ(q.ToRequestParam(), c.request_param);
    for (const auto& [ns, want] : c.matches) EXPECT_EQ(q.Matches(ns), want) << ns;
  }
}

}  // namespace

/*
 * Runs the filter, sort, page and metric steps of the data-select code, through the generic
 * functions and on a DataSelector directly, and also the comparable values they rest on. Most
 * tests write their input as request parameters; Query feeds these to the real parser, so parser
 * and selector are checked together, and the outcome is compared as a list of item names. Selected
 * cells are pointers into the test's own vector, which must outlive the result. Two counting
 * helpers record how often a property is read and which resources are sent for metric download.
 */
#include "resource/dataselect/dataselect.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "integration/metric/aggregation.h"
#include "resource/dataselect/parser.h"

namespace {

using dataselect::ComparableValue;
using dataselect::StdComparableString;
using dataselect::StdComparableTime;
using Params = std::map<std::string, std::string>;
using Names = std::vector<std::string>;

// A cell like the resource kinds' cells: texts borrowed from its object, a time, and an
// optional computed text ("status") that it owns.
struct Item : dataselect::MetricDataCell {
  // GetProperty lends these texts to the values it returns, so the item has to stay alive and
  // unchanged for as long as such a value is in use.
  std::string name, ns;
  int64_t created_us = 0;  // microseconds since the epoch
  // Left unset, it makes GetProperty answer nullopt for the status property, so one list can mix
  // cells that have the property with cells that lack it.
  std::optional<std::string> status;

  // Names are matched exactly and case counts. An unknown name gives nullopt, which is different
  // from an empty text: a filter with an empty value matches the latter but not the former.
  std::optional<ComparableValue> GetProperty(std::string_view p) const override {
    if (p == dataselect::kNameProperty) return StdComparableString::Borrowed(name);
    if (p == dataselect::kNamespaceProperty) return StdComparableString::Borrowed(ns);
    if (p == dataselect::kCreationTimestampProperty) {
      // The part below a second is kept here and only loses its weight when two times are compared
      // or printed.
      return StdComparableTime(
          std::chrono::system_clock::time_point(std::chrono::microseconds(created_us)));
    }
    if (p == dataselect::kStatusProperty && status) return StdComparableString(*status);
    return std::nullopt;
  }
  // The metric tests depend on two of these values: CountingMetricClient reads its number from the
  // resource name and its label from the UID, so "item07" yields the value 7 and the label
  // "uid-item07".
  metric::ResourceSelector GetResourceSelector() const override {
    return {ns, "pod", name, {}, "uid-" + name};
  }
};

// Leaves the status unset; a test that needs one assigns it afterwards.
Item MakeItem(std::string name, std::string ns = "default", int64_t created_us = 0) {
  Item i;
  i.name = std::move(name);
  i.ns = std::move(ns);
  i.created_us = created_us;
  return i;
}

// Answers a missing parameter with an empty text, so the parser sees no difference between an
// absent and an empty one. The callback refers to the caller's map, which may be a temporary
// because it lives until the whole call expression is done.
dataselect::DataSelectQuery Query(const Params& params) {
  return parser::ParseDataSelectPathParameter([&](std::string_view n) {
    auto it = params.find(std::string(n));
    return it == params.end() ? std::string() : it->second;
  });
}

// Keeps the order of the selection. Items that share a name look the same in the outcome, so a
// test that has to tell them apart must look at another field as well.
template <class Cell>
Names NamesOf(const std::vector<const Cell*>& cells) {
  Names out;
  for (const Cell* c : cells) out.push_back(c->name);
  return out;
}

// item01 .. item25, in that order.
std::vector<Item> TwentyFive() {
  std::vector<Item> items;
  // Two digits make byte order equal to number order. They also make the filter text "item1" match
  // exactly item10 to item19, since "item01" does not contain it.
  for (int i = 1; i <= 25; ++i) items.push_back(MakeItem(fmt::format("item{:02}", i)));
  return items;
}

// Both ends are included, and a start above the end gives an empty list.
Names Range(int from, int to) {
  Names out;
  for (int i = from; i <= to; ++i) out.push_back(fmt::format("item{:02}", i));
  return out;
}

// Pages count from 1, so page 3 of size 10 starts at index 20 and holds the last five items. A
// negative size, a page below 1 or a missing parameter turns paging off and gives the whole list,
// whereas a size of 0 or a page past the end gives an empty one. For size 4611686018427387904 and
// page 3 the start would be 2 times 2^62, one more than an int64 can hold.
TEST(DataSelectTest, Pagination) {
  const std::vector<Item> items = TwentyFive();
  struct Case {
    Params params;
    Names want;
  } cases[] = {
      {{}, Range(1, 25)},
      {{{"itemsPerPage", "10"}, {"page", "1"}}, Range(1, 10)},
      {{{"itemsPerPage", "10"}, {"page", "3"}}, Range(21, 25)},
      {{{"itemsPerPage", "10"}, {"page", "4"}}, {}},
      {{{"itemsPerPage", "25"}, {"page", "1"}}, Range(1, 25)},
      {{{"itemsPerPage", "100"}, {"page", "1"}}, Range(1, 25)},
      {{{"itemsPerPage", "10"}, {"page", "0"}}, Range(1, 25)},
      {{{"itemsPerPage", "-10"}, {"page", "1"}}, Range(1, 25)},
      {{{"itemsPerPage", "10"}, {"page", "-2"}}, Range(1, 25)},
      {{{"itemsPerPage", "0"}, {"page", "1"}}, {}},
      {{{"itemsPerPage", "10"}}, Range(1, 25)},
      {{{"page", "2"}}, Range(1, 25)},
      {{{"itemsPerPage", "9223372036854775807"}, {"page", "1"}}, Range(1, 25)},
      // The start index does not fit an int64: past the end, not a wrapped-around index.
      {{{"itemsPerPage", "9223372036854775807"}, {"page", "3"}}, {}},
      {{{"itemsPerPage", "4611686018427387904"}, {"page", "3"}}, {}},
      {{{"itemsPerPage", "10"}, {"page", "-9223372036854775808"}}, Range(1, 25)},
  };
  for (const auto& c : cases) {
    auto got = dataselect::GenericDataSelectWithFilter(items, Query(c.params));
    EXPECT_EQ(NamesOf(got.cells), c.want) << testing::PrintToString(c.params);
    // Paging must not touch the count, so it stays 25 even where the page is empty.
    EXPECT_EQ(got.filtered_count, 25) << testing::PrintToString(c.params);
  }
}

// The sort text alternates direction, a for ascending and d for descending, with a property name.
// A text with another direction or an odd number of parts gives no sorting at all, and the input
// order b, a, c, a, B comes back.
TEST(DataSelectTest, Sort) {
  constexpr int64_t kSec = 1'000'000;
  // Built for ties: two items are named "a", three share ns1, and "b" and "c" share a second.
  // Descending by time gives 300, 200, then the two at 100 in either order, then 50, hence two
  // accepted results for that case.
  const std::vector<Item> items = {
      MakeItem("b", "ns2", 100 * kSec + 900'000),  // same second as "c"
      MakeItem("a", "ns1", 300 * kSec),
      MakeItem("c", "ns1", 100 * kSec),
      MakeItem("a", "ns3", 50 * kSec),
      MakeItem("B", "ns1", 200 * kSec),
  };
  struct Case {
    const char* sort_by;
    std::vector<Names> want;  // any of these (cells equal on every key have no fixed order)
  } cases[] = {
      {"", {{"b", "a", "c", "a", "B"}}},
      {"a,name", {{"B", "a", "a", "b", "c"}}},  // byte order: capitals first
      {"d,name", {{"c", "b", "a", "a", "B"}}},
      {"a,name,d,namespace", {{"B", "a", "a", "b", "c"}}},
      {"d,creationTimestamp", {{"a", "B", "b", "c", "a"}, {"a", "B", "c", "b", "a"}}},
      {"a,creationTimestamp,d,name", {{"a", "c", "b", "B", "a"}}},
      {"a,namespace,a,name", {{"B", "a", "c", "b", "a"}}},
      // Keys whose property the cells lack end the comparison there.
      {"a,namespace,a,foo,a,name",
       {{"a", "B", "c", "b", "a"},
        {"a", "c", "B", "b", "a"},
        {"B", "a", "c", "b", "a"},
        {"B", "c", "a", "b", "a"},
        {"c", "a", "B", "b", "a"},
        {"c", "B", "a", "b", "a"}}},
      {"a,foo,a,name", {{"b", "a", "c", "a", "B"}}},
      {"a,creationtimestamp", {{"b", "a", "c", "a", "B"}}},  // names are case-sensitive
      {"x,name", {{"b", "a", "c", "a", "B"}}},
      {"a", {{"b", "a", "c", "a", "B"}}},
      {"a,name,d", {{"b", "a", "c", "a", "B"}}},
  };
  for (const auto& c : cases) {
    Names got = NamesOf(dataselect::GenericDataSelect(items, Query({{"sortBy", c.sort_by}})));
    EXPECT_TRUE(std::find(c.want.begin(), c.want.end(), got) != c.want.end())
        << c.sort_by << ": " << testing::PrintToString(got);
  }
  // Within a key the namespaces decide for equal names.
  auto by_name_ns = dataselect::GenericDataSelect(items, Query({{"sortBy", "a,name,d,namespace"}}));
  // By name the order is B, a, a, b, c, so places 1 and 2 hold the two items called "a". The
  // descending second key has to put ns3 before ns1, which a comparison of names alone could not
  // show.
  EXPECT_EQ(by_name_ns[1]->ns, "ns3");
  EXPECT_EQ(by_name_ns[2]->ns, "ns1");
}

// A filter matches when the cell's text contains the filter's value, and several filters must all
// match. For "name,n,namespace,default" the name test keeps nginx and ingress, and the namespace
// test then drops ingress, which is in kube-system. An empty value matches any cell that has the
// property, yet "foo," matches none because no cell has foo.
TEST(DataSelectTest, Filter) {
  std::vector<Item> items = {
      MakeItem("nginx", "default", 1709287200LL * 1'000'000),        // 2024-03-01T10:00:00Z
      MakeItem("ingress", "kube-system", 1709373600LL * 1'000'000),  // 2024-03-02T10:00:00Z
      MakeItem("NGINX", "default", 0),
      MakeItem("redis", "default", 0),
  };
  // The other two items stay without a status. Both texts set here contain an "n", so the filter
  // "status,n" separates cells by whether they have the property.
  items[0].status = "Running";
  items[1].status = "Pending";
  struct Case {
    const char* filter_by;
    Names want;
  } cases[] = {
      {"", {"nginx", "ingress", "NGINX", "redis"}},
      {"name,ng", {"nginx", "ingress"}},
      {"name,nginx", {"nginx"}},
      {"name,", {"nginx", "ingress", "NGINX", "redis"}},
      {"name", {"nginx", "ingress", "NGINX", "redis"}},  // odd count: no filter
      {"name,n,namespace,default", {"nginx"}},
      {"namespace,kube", {"ingress"}},
      {"foo,x", {}},
      {"foo,", {}},
      {"status,n", {"nginx", "ingress"}},  // cells without the property never match
      {"Name,nginx", {}},
      // A time is matched by its RFC 3339 text, as the views show it.
      {"creationTimestamp,2024-03-01", {"nginx"}},
      {"creationTimestamp,2024-03", {"nginx", "ingress"}},
      {"creationTimestamp,1970-01-01T00:00:00Z", {"NGINX", "redis"}},
      {"creationTimestamp,", {"nginx", "ingress", "NGINX", "redis"}},
      {"creationTimestamp,yesterday", {}},
  };
  for (const auto& c : cases) {
    auto got = dataselect::GenericDataSelectWithFilter(items, Query({{"filterBy", c.filter_by}}));
    EXPECT_EQ(NamesOf(got.cells), c.want) << c.filter_by;
    // No paging is asked for, so the count must equal the number of cells returned.
    EXPECT_EQ(got.filtered_count, static_cast<int64_t>(c.want.size())) << c.filter_by;
  }
}

// The filter leaves the ten items item10 to item19. Sorted downwards, page 1 would be 19, 18, 17
// and page 2 is 16, 15, 14. A count of 25 would mean it was taken before filtering, a count of 3
// after paging.
TEST(DataSelectTest, CountIsTakenAfterFilteringAndBeforePaging) {
  const std::vector<Item> items = TwentyFive();
  auto got = dataselect::GenericDataSelectWithFilter(items, Query({{"filterBy", "name,item1"},
                                                                   {"sortBy", "d,name"},
                                                                   {"itemsPerPage", "3"},
                                                                   {"page", "2"}}));
  EXPECT_EQ(NamesOf(got.cells), (Names{"item16", "item15", "item14"}));
  EXPECT_EQ(got.filtered_count, 10);
}

// If the filter were applied nothing would be left, as no item has the property foo. Getting the
// first two items shows that paging still works while the filter is passed over.
TEST(DataSelectTest, GenericDataSelectIgnoresFilters) {
  const std::vector<Item> items = TwentyFive();
  auto got = dataselect::GenericDataSelect(
      items, Query({{"filterBy", "foo,x"}, {"itemsPerPage", "2"}, {"page", "1"}}));
  EXPECT_EQ(NamesOf(got), (Names{"item01", "item02"}));
}

// Sort looks each property up once; the order it makes must be the one of Less, which looks
// them up per comparison: no later cell is less than an earlier one.
TEST(DataSelectTest, SortAgreesWithLess) {
  const char* statuses[] = {"Running", "Pending", "Init:0/1", "CrashLoopBackOff"};
  std::vector<Item> items;
  // Name, namespace, time and status repeat with periods 5, 3, 6 and 4. Each field alone has many
  // ties, but the common period is 60, so no two of the 40 items agree in all four.
  for (int i = 0; i < 40; ++i) {
    items.push_back(MakeItem(fmt::format("n{}", (i * 7) % 5), fmt::format("ns{}", i % 3),
                             ((i * 13) % 6) * 500'000));  // 0 .. 2.5 s: shared seconds
    items.back().status = statuses[(i * 5) % 4];          // computed, owned by the value
  }
  for (const char* sort_by : {"a,status,d,creationTimestamp,a,name", "d,status",
                              "a,creationTimestamp", "d,namespace,a,status,d,name"}) {
    std::vector<const dataselect::DataCell*> cells;
    // The addresses are taken in a separate loop, once the vector is complete. Taken during the
    // filling loop, they would dangle as soon as a push_back moved the items.
    for (const Item& i : items) cells.push_back(&i);
    dataselect::DataSelector s(cells, Query({{"sortBy", sort_by}}));
    s.Sort();
    ASSERT_EQ(s.Len(), items.size());
    // Looks at all 780 pairs and not just at neighbours, so that an ordering which holds step by
    // step but breaks over a distance is found too. Equal cells pass, since Less is false for them
    // both ways.
    for (size_t i = 0; i < s.Len(); ++i) {
      for (size_t j = i + 1; j < s.Len(); ++j)
        ASSERT_FALSE(s.Less(j, i)) << sort_by << " " << i << " " << j;
    }
  }
}

// A cell with properties p0 .. p19 (and status, from Item), counting its look-ups.
struct CountingItem : Item {
  // Mutable because GetProperty is const. Calls that end in nullopt count as well, which is how a
  // key on a missing property comes to cost one look-up.
  mutable int lookups = 0;
  std::optional<ComparableValue> GetProperty(std::string_view p) const override {
    ++lookups;
    // The digit test has to come before stoi, which throws on a text that does not start with a
    // number. A bare "p", or a number of 20 and up, falls through to Item, which has no such
    // property. The value is the last character of the name, so the name must not be empty.
    if (p.size() > 1 && p[0] == 'p' && p.find_first_not_of("0123456789", 1) == p.npos &&
        std::stoi(std::string(p.substr(1))) < 20) {
      // Decides little: most cells share each value.
      return StdComparableString(name.substr(name.size() - 1));
    }
    return Item::GetProperty(p);
  }
};

// Puts a comma before every copy but the first, because a trailing one would add an empty part and
// make the number of parts odd. Two copies of "a,name" give "a,name,a,name"; zero copies give an
// empty text.
std::string Repeat(const std::string& pair, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += (i ? "," : "") + pair;
  return out;
}

// Repeated sort keys and filters used to be looked up (and a sort key stored) once per
// cell per key: a request of 2,600 keys grew the server by hundreds of megabytes. Keys that
// cannot change the order and filters already applied are now dropped first; the answers
// stay those of the short query.
TEST(DataSelectTest, RepeatedSortKeysAndFiltersAreLookedUpOncePerCell) {
  const char* statuses[] = {"Running", "Pending", "Init:0/1"};
  std::vector<CountingItem> items(60);
  for (int i = 0; i < 60; ++i) {
    // Only 23 different names for 60 items, so sorting by name leaves ties that show whether the
    // long and the short query order equal cells alike.
    items[i].name = fmt::format("n{}", (i * 7) % 23);
    items[i].ns = fmt::format("ns{}", i % 3);
    items[i].created_us = ((i * 13) % 6) * 1'000'000;
    // Item 5 is the single cell without a status. The sort keys behind status must therefore stay
    // in force, in contrast to a property that no cell has.
    if (i != 5) items[i].status = statuses[i % 3];
  }
  std::string p_keys;  // a,p0,a,p1,...,a,p19
  for (int i = 0; i < 20; ++i) p_keys += fmt::format("{}a,p{}", i ? "," : "", i);
  struct Case {
    std::string sort_by, filter_by;
    std::string same_as_sort, same_as_filter;  // the short query with the same answer
    // Upper limit for a single cell, filtering and sorting taken together. In the last case the
    // filters read status and namespace and the sort reads name, which makes 3.
    int lookups_per_cell;
  } cases[] = {
      {Repeat("a,name,a,x", 1300), "", "a,name", "", 2},
      {Repeat("d,namespace,a,creationTimestamp,a,namespace", 900), "",
       "d,namespace,a,creationTimestamp", "", 2},
      // A property no cell has ends every comparison: nothing after it is looked up.
      {"a,foo," + Repeat("a,name", 1000), "", "a,foo", "", 1},
      // Only one cell lacks a status: the keys after it still decide.
      {"a,status,d,name," + Repeat("a,status,d,name", 500), "", "a,status,d,name", "", 2},
      // Past 16 distinct properties the keys are ignored.
      {p_keys + ",a,name", "", p_keys, "", 16},
      {"", Repeat("status,n", 2000), "", "status,n", 1},
      {"", Repeat("name,n,name,1", 1000), "", "name,n,name,1", 1},
      {"a,name", Repeat("status,i,namespace,ns", 700), "a,name", "status,i,namespace,ns", 3},
  };
  for (const auto& c : cases) {
    // The items are shared by all cases, and the comparison query below counts too, so each case
    // has to start from zero.
    for (auto& i : items) i.lookups = 0;
    auto got = dataselect::GenericDataSelectWithFilter(
        items, Query({{"sortBy", c.sort_by}, {"filterBy", c.filter_by}}));
    int most = 0;
    // The limit has to hold for the busiest cell. Others may stay below it, for instance when the
    // first filter already rejects them.
    for (const auto& i : items) most = std::max(most, i.lookups);
    EXPECT_LE(most, c.lookups_per_cell)
        << c.sort_by.substr(0, 40) << " " << c.filter_by.substr(0, 40);

    // Runs after the counts were read, so the look-ups of the short query do not enter the check
    // above.
    auto want = dataselect::GenericDataSelectWithFilter(
        items, Query({{"sortBy", c.same_as_sort}, {"filterBy", c.same_as_filter}}));
    // Compares pointers, not names: the very same items must come back in the same places, ties
    // included.
    EXPECT_EQ(got.cells, want.cells) << c.sort_by.substr(0, 40) << " " << c.filter_by.substr(0, 40);
    EXPECT_EQ(got.filtered_count, want.filtered_count);
  }
}

// Less must be strict: the two items named "a" are not less than each other in either direction,
// which sort algorithms rely on to recognise equal elements.
TEST(DataSelectTest, SortableSequenceOperations) {
  std::vector<Item> items = {MakeItem("b"), MakeItem("a"), MakeItem("a")};
  dataselect::DataSelector s({&items[0], &items[1], &items[2]}, Query({{"sortBy", "a,name"}}));
  EXPECT_EQ(s.Len(), 3u);
  EXPECT_TRUE(s.Less(1, 0));
  EXPECT_FALSE(s.Less(0, 1));
  EXPECT_FALSE(s.Less(1, 2));
  EXPECT_FALSE(s.Less(2, 1));
  // Exchanges the two pointers in the selector's list; the items themselves stay where they are,
  // so their addresses can still be compared.
  s.Swap(0, 2);
  EXPECT_EQ(s.generic_data_list[0], &items[2]);
  EXPECT_EQ(s.generic_data_list[2], &items[0]);
}

// A moment one microsecond before the epoch belongs to second -1. It is therefore less than 0 and
// equal to a full second before the epoch; rounding towards zero would wrongly make it equal to
// the epoch.
TEST(ComparableTest, TimesCompareByWholeSeconds) {
  using std::chrono::microseconds;
  using std::chrono::system_clock;
  auto t = [](int64_t us) { return StdComparableTime(system_clock::time_point(microseconds(us))); };
  struct Case {
    int64_t a_us, b_us;
    int want;
  } cases[] = {
      {1'000'000, 1'999'999, 0}, {1'999'999, 2'000'000, -1},
      {3'000'000, 2'999'999, 1}, {-1, 0, -1},  // before the epoch: seconds round down
      {-1, -1'000'000, 0},       {0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t(c.a_us).Compare(t(c.b_us)), c.want) << c.a_us << " " << c.b_us;
    // For times, containing means falling in the same second, so the expected value follows from
    // the comparison.
    EXPECT_EQ(t(c.a_us).Contains(t(c.b_us)), c.want == 0);
  }
  EXPECT_EQ(StdComparableTime::FromUnix(0).Rfc3339(), "1970-01-01T00:00:00Z");
  // Pins the earliest year, which must be padded to four digits.
  EXPECT_EQ(StdComparableTime::FromUnix(-62135596800).Rfc3339(), "0001-01-01T00:00:00Z");
  // The half second is dropped from the text, not rounded up or printed as a fraction.
  EXPECT_EQ(t(1709287200'500'000).Rfc3339(), "2024-03-01T10:00:00Z");
}

// Compare must give exactly -1, 0 or 1, not just a value of the right sign. Contains asks whether
// the second text occurs anywhere in the first: "nginx" contains "gin" but not "GIN", and every
// text contains the empty one.
TEST(ComparableTest, TextsCompareByteWise) {
  auto s = [](const char* text) { return StdComparableString(text); };
  struct Case {
    const char* a;
    const char* b;
    int compare;
    bool contains;
  } cases[] = {
      {"a", "a", 0, true},         {"A", "a", -1, false},     {"b", "a", 1, false},
      {"ab", "a", 1, true},        {"a", "ab", -1, false},    {"", "", 0, true},
      {"x", "", 1, true},          {"nginx", "gin", 1, true}, {"nginx", "GIN", 1, false},
      {"\xc3\xa9", "z", 1, false},  // bytes compare unsigned: é after z
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s(c.a).Compare(s(c.b)), c.compare) << c.a << " " << c.b;
    EXPECT_EQ(s(c.a).Contains(s(c.b)), c.contains) << c.a << " " << c.b;
    // The same answer has to come out when the text is wrapped in the type that can hold either a
    // text or a time.
    EXPECT_EQ(ComparableValue(s(c.a)).Compare(s(c.b)), c.compare);
  }
  // Mixed kinds stay defined: texts before times.
  ComparableValue text = s("2024"), time = StdComparableTime::FromUnix(0);
  // Both directions are checked because a sort needs opposite answers when the operands change
  // places.
  EXPECT_EQ(text.Compare(time), -1);
  EXPECT_EQ(time.Compare(text), 1);
}

// A metric client that answers every cell with one point whose value is the number in the
// cell's name, and aggregates with the shared algorithm; it records what it was asked.
class CountingMetricClient : public metric::MetricClient {
 public:
  // One entry per DownloadMetric call: the metric name and the resource names in the order of the
  // selectors, which reveals the order in which the cells were handed over.
  std::vector<std::pair<std::string, Names>> downloads;
  std::vector<std::pair<std::string, metric::AggregationModes>> aggregations;
  // Starts at a value that no test expects, so that reading 0 later proves a download took place
  // and was given an empty cache. Each download overwrites it.
  size_t cached_pods = 99;

  // Returns one promise per selector, in the same order, and fills each before returning, so a
  // reader does not have to wait for another thread.
  metric::MetricPromises DownloadMetric(const std::vector<metric::ResourceSelector>& selectors,
                                        const std::string& metric_name,
                                        const metric::CachedResources& cached) override {
    cached_pods = cached.pods.size();
    Names names;
    metric::MetricPromises promises = metric::NewMetricPromises(selectors.size());
    for (size_t i = 0; i < selectors.size(); ++i) {
      names.push_back(selectors[i].resource_name);
      metric::Metric m;
      m.metric_name = metric_name;
      // Cuts off the four letters of "item", so "item07" becomes 7. A name without a number from
      // the fifth character on makes stoll throw, hence these tests use the item names only.
      m.data_points = {{100, std::stoll(selectors[i].resource_name.substr(4))}};
      m.label = {{"pod", {selectors[i].uid}}};
      promises[i].Put(std::move(m), nullptr);
    }
    downloads.emplace_back(metric_name, std::move(names));
    return promises;
  }
  // Downloads one metric after the other, so the result is grouped by metric name: two names and
  // three selectors give three promises of the first name followed by three of the second.
  metric::MetricPromises DownloadMetrics(const std::vector<metric::ResourceSelector>& selectors,
                                         const std::vector<std::string>& names,
                                         const metric::CachedResources& cached) override {
    metric::MetricPromises all;
    for (const auto& n : names) {
      auto p = DownloadMetric(selectors, n, cached);
      all.insert(all.end(), p.begin(), p.end());
    }
    return all;
  }
  metric::MetricPromises AggregateMetrics(const metric::MetricPromises& metrics,
                                          const std::string& name,
                                          const metric::AggregationModes& modes) override {
    aggregations.emplace_back(name, modes);
    return metric::AggregateMetricPromises(metrics, name, modes, std::nullopt);
  }
  std::exception_ptr HealthCheck() override { return nullptr; }
  integration::IntegrationID ID() const override { return "counting"; }
};

// Ten items pass the filter and the page shows three of them. The metrics must nevertheless cover
// all ten, in sorted order, so the download has to happen after sorting and before the page is
// cut.
TEST(DataSelectMetricsTest, CumulativeMetricsCoverTheWholeFilteredSortedList) {
  const std::vector<Item> items = TwentyFive();
  dataselect::DataSelectQuery q = Query(
      {{"filterBy", "name,item1"}, {"sortBy", "d,name"}, {"itemsPerPage", "3"}, {"page", "1"}});
  // Set by hand, because parsing request parameters leaves the metric query empty.
  q.metric_query = dataselect::StandardMetrics();
  CountingMetricClient client;
  auto got =
      dataselect::GenericDataSelectWithFilterAndMetrics(items, q, metric::NoResourceCache, &client);

  EXPECT_EQ(NamesOf(got.cells), (Names{"item19", "item18", "item17"}));
  EXPECT_EQ(got.filtered_count, 10);
  Names sorted_filtered = {"item19", "item18", "item17", "item16", "item15",
                           "item14", "item13", "item12", "item11", "item10"};
  // Stops the test here if the number of downloads is wrong, since the next checks index into the
  // list.
  ASSERT_EQ(client.downloads.size(), 2u);
  EXPECT_EQ(client.downloads[0],
            (std::pair<std::string, Names>{"cpu/usage_rate", sorted_filtered}));
  EXPECT_EQ(client.downloads[1], (std::pair<std::string, Names>{"memory/usage", sorted_filtered}));
  EXPECT_EQ(client.aggregations, (std::vector<std::pair<std::string, metric::AggregationModes>>{
                                     {"cpu/usage_rate", {"sum"}}, {"memory/usage", {"sum"}}}));
  EXPECT_EQ(client.cached_pods, 0u);

  std::vector<metric::Metric> cumulative = metric::GetMetrics(got.cumulative_metrics);
  ASSERT_EQ(cumulative.size(), 2u);
  EXPECT_EQ(cumulative[0].metric_name, "cpu/usage_rate");
  EXPECT_EQ(cumulative[0].data_points, (metric::DataPoints{{100, 145}}));  // 10 + ... + 19
  // The combined metric names all ten pods in its label, not just those on the page.
  EXPECT_EQ(cumulative[0].label.at("pod").size(), 10u);
  EXPECT_EQ(cumulative[1].metric_name, "memory/usage");
}

TEST(DataSelectMetricsTest, QueryAggregationsAreUsedWhenGiven) {
  const std::vector<Item> items = TwentyFive();
  dataselect::DataSelectQuery q = Query({});
  // One metric name with two modes gives two results, in the order of the modes. Over item01 to
  // item25 the maximum is 25 and the minimum is 1.
  q.metric_query = {Names{"cpu/usage_rate"}, metric::AggregationModes{"max", "min"}};
  CountingMetricClient client;
  auto got = dataselect::GenericDataSelectWithMetrics(items, q, metric::NoResourceCache, &client);
  std::vector<metric::Metric> cumulative = metric::GetMetrics(got.cumulative_metrics);
  ASSERT_EQ(cumulative.size(), 2u);
  EXPECT_EQ(cumulative[0].data_points, (metric::DataPoints{{100, 25}}));
  EXPECT_EQ(cumulative[1].data_points, (metric::DataPoints{{100, 1}}));
}

// Without aggregation each pair of metric and item keeps its own promise: two metrics and two
// items make four. Within a metric the order is that of the cells, so item07 stays before item03
// because nothing was sorted.
TEST(DataSelectMetricsTest, PerItemMetricsAreConcatenatedByName) {
  std::vector<Item> items = {MakeItem("item07"), MakeItem("item03")};
  dataselect::DataSelectQuery q = Query({});
  q.metric_query = dataselect::StandardMetrics();
  CountingMetricClient client;
  dataselect::DataSelector s({&items[0], &items[1]}, q);
  s.GetMetrics(&client);
  std::vector<metric::Metric> got = metric::GetMetrics(s.metrics_promises);
  ASSERT_EQ(got.size(), 4u);
  Names order;
  for (const auto& m : got) order.push_back(m.metric_name + ":" + m.label.at("pod")[0]);
  EXPECT_EQ(order, (Names{"cpu/usage_rate:uid-item07", "cpu/usage_rate:uid-item03",
                          "memory/usage:uid-item07", "memory/usage:uid-item03"}));
}

// Lacking a client or metric names is not an error for the caller: a message goes to stderr and
// the selection itself is still complete. When both are lacking, only the client is reported,
// which shows that it is checked first.
TEST(DataSelectMetricsTest, MissingClientOrNamesIsLoggedAndSkipped) {
  const std::vector<Item> items = TwentyFive();
  CountingMetricClient client;
  dataselect::DataSelectQuery with_names = Query({{"itemsPerPage", "5"}, {"page", "1"}});
  with_names.metric_query = dataselect::StandardMetrics();
  dataselect::DataSelectQuery without_names = Query({{"itemsPerPage", "5"}, {"page", "1"}});
  struct Case {
    const dataselect::DataSelectQuery* query;
    metric::MetricClient* client;
    std::string logged;
  } cases[] = {
      {&with_names, nullptr,
       "Internal error occurred: No metric client provided. Skipping metrics."},
      {&without_names, &client, "Internal error occurred: No metrics specified. Skipping metrics."},
      {&without_names, nullptr,
       "Internal error occurred: No metric client provided. Skipping metrics."},
  };
  for (const auto& c : cases) {
    // GoogleTest allows one stderr capture at a time, so each round must end its capture before
    // the next begins.
    testing::internal::CaptureStderr();
    auto got = dataselect::GenericDataSelectWithFilterAndMetrics(items, *c.query,
                                                                 metric::NoResourceCache, c.client);
    std::string err = testing::internal::GetCapturedStderr();
    // The space in front and the line break behind leave room for a log prefix but require the
    // message to end the line.
    EXPECT_NE(err.find(" " + c.logged + "\n"), std::string::npos) << err;
    EXPECT_TRUE(got.cumulative_metrics.empty());
    EXPECT_EQ(NamesOf(got.cells), Range(1, 5));
    EXPECT_EQ(got.filtered_count, 25);
  }
  EXPECT_TRUE(client.downloads.empty());

  // The per-item form keeps what it had.
  std::vector<Item> two = {MakeItem("item01"), MakeItem("item02")};
  dataselect::DataSelector s({&two[0], &two[1]}, without_names);
  // A single unfilled promise serves as a marker. Its survival shows that the skipped call neither
  // cleared the list nor added to it.
  s.metrics_promises = metric::NewMetricPromises(1);
  testing::internal::CaptureStderr();
  s.GetMetrics(&client);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("No metrics specified"), std::string::npos);
  EXPECT_EQ(s.metrics_promises.size(), 1u);
}

}  // namespace

/*
 * Checks label and field selectors: text is parsed, printed back in canonical form, matched
 * against a map, or refused with a SelectorError whose wording is compared. Both kinds separate
 * their terms with commas, require all of them to hold and print them sorted by key. Labels also
 * know value sets, existence and integer comparison; the field selectors here use equality and
 * inequality, with a backslash to escape characters in a value. Selectors are built from maps and
 * from the LabelSelector structure as well.
 */
#include "kube/selector.h"

#include <gtest/gtest.h>

#include "kube/types/meta.h"

namespace kube {
namespace {

// Returns the exception's text, or a marker that equals none of the expected messages when parsing
// succeeds.
std::string ParseError(std::string_view text) {
  try {
    labels::Parse(text);
  } catch (const SelectorError& e) {
    return e.what();
  }
  return "(no error)";
}

std::string FieldError(std::string_view text) {
  try {
    fields::ParseSelector(text);
  } catch (const SelectorError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(LabelSelectorTest, ParsesToCanonicalText) {
  // Spaces go, and values inside in (...) are sorted and stripped of duplicates, but == isn't
  // shortened to =. An empty value counts, so (,a) holds two values, and in=notin shows that
  // operator words may also be a key or a value.
  struct Case {
    const char* in;
    const char* canonical;
  } cases[] = {
      {"", ""},
      {"app=web", "app=web"},
      {"app==web", "app==web"},
      {"app!=web", "app!=web"},
      {"  env in (prod, qa) , tier notin (fe)", "env in (prod,qa),tier notin (fe)"},
      {"env in (qa,prod,qa)", "env in (prod,qa)"},
      {"x,!y", "x,!y"},
      {"b=1,a=2", "a=2,b=1"},  // sorted by key
      {"k=", "k="},
      {"k>5,j<10", "j<10,k>5"},
      {"k in ()", "k in ()"},
      {"example.com/role=db", "example.com/role=db"},
      {"in=notin", "in=notin"},
      {"k in (,a)", "k in (,a)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(labels::Parse(c.in).String(), c.canonical);
  }
}

TEST(LabelSelectorTest, MatchesLikeTheApiServer) {
  StringMap labels{{"app", "web"}, {"env", "prod"}, {"replicas", "7"}};
  // One failing requirement is enough: app=web,env=qa fails on env alone. An absent key fails in
  // (...) but satisfies notin. Comparisons need an integer label: replicas is 7, so >5 holds and
  // <5 doesn't.
  struct Case {
    const char* selector;
    bool match;
  } cases[] = {
      {"", true},
      {"app=web", true},
      {"app=db", false},
      {"app!=db", true},
      {"missing!=x", true},  // absent keys satisfy != and notin
      {"missing notin (x)", true},
      {"env in (qa,prod)", true},
      {"env notin (qa,prod)", false},
      {"app", true},
      {"!app", false},
      {"!missing", true},
      {"missing", false},
      {"replicas>5", true},
      {"replicas<5", false},
      {"app>5", false},  // not an integer
      {"missing in (x)", false},
      {"app=web,env=qa", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(labels::Parse(c.selector).Matches(labels), c.match);
    // Both map types must give the same answer.
    EXPECT_EQ(labels::Parse(c.selector).Matches(labels.ToMap()), c.match);
  }
}

TEST(LabelSelectorTest, ReportsMalformedSelectors) {
  // The empty quotes after "found" stand for the end of the text.
  EXPECT_EQ(ParseError("a=b,"), "found '', expected: identifier after ','");
  EXPECT_EQ(ParseError("a b"),
            "unable to parse requirement: found 'b', expected: in, notin, =, ==, !=, gt, lt");
  // A requirement that breaks off midway gets the prefix "unable to parse requirement". Here a=b
  // is already complete, so the complaint is about what follows it, as with !a below.
  EXPECT_EQ(ParseError("a=b c"), "found 'c', expected: ',' or 'end of string'");
  EXPECT_EQ(ParseError(",a"), "found ',', expected: !, identifier, or 'end of string'");
  EXPECT_EQ(ParseError("a in b"), "unable to parse requirement: found 'b' expected: '('");
  EXPECT_EQ(ParseError("a in (b"), "unable to parse requirement: found '', expected: ',' or ')'");
  EXPECT_EQ(ParseError("a=(b)"), "unable to parse requirement: found '(', expected: identifier");
  EXPECT_EQ(ParseError("!a=b"), "found '=', expected: ',' or 'end of string'");
  EXPECT_EQ(ParseError("a>x"),
            "unable to parse requirement: values[0]: Invalid value: \"x\": for 'Gt', 'Lt' "
            "operators, the value must be an integer");
  EXPECT_EQ(ParseError("-a=b"),
            "unable to parse requirement: <nil>: Invalid value: \"-a\": name part must consist of "
            "alphanumeric characters, '-', '_' or '.', and must start and end with an "
            "alphanumeric character (e.g. 'MyName',  or 'my.name',  or '123-abc', regex used for "
            "validation is '([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]')");
  EXPECT_EQ(ParseError("a=-b"),
            "unable to parse requirement: values[0][a]: Invalid value: \"-b\": a valid label must "
            "be an empty string or consist of alphanumeric characters, '-', '_' or '.', and must "
            "start and end with an alphanumeric character (e.g. 'MyValue',  or 'my_value',  or "
            "'12345', regex used for validation is '(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?')");
  // Read as == followed by =, which can't be a value.
  EXPECT_EQ(ParseError("a==="), "unable to parse requirement: found '=', expected: identifier");
}

TEST(LabelSelectorTest, BuildsFromSetsAndLabelSelectors) {
  StringMap set{{"tier", "fe"}, {"app", "web"}};
  EXPECT_EQ(labels::SelectorFromSet(set).String(), "app=web,tier=fe");
  EXPECT_TRUE(labels::SelectorFromSet(StringMap{}).Empty());
  // The validating form refuses -x, since a label value must begin with an alphanumeric character.
  EXPECT_THROW(labels::ValidatedSelectorFromSet(StringMap{{"a", "-x"}}), SelectorError);

  LabelSelector ls;
  ls.match_labels = {{"app", "web"}};
  ls.match_expressions = {{"env", "In", {"qa", "prod"}}, {"canary", "DoesNotExist", {}}};
  labels::Selector s = LabelSelectorAsSelector(&ls);
  // Match labels become = requirements, and all are sorted by key with the ! left out of account:
  // app, canary, env.
  EXPECT_EQ(s.String(), "app=web,!canary,env in (prod,qa)");
  EXPECT_TRUE(s.Matches(StringMap{{"app", "web"}, {"env", "qa"}}));
  EXPECT_FALSE(s.Matches(StringMap{{"app", "web"}, {"env", "qa"}, {"canary", "1"}}));

  // Null and empty are opposites: a null selector matches nothing, an empty one matches
  // everything.
  EXPECT_TRUE(LabelSelectorAsSelector(nullptr).IsNothing());
  EXPECT_FALSE(LabelSelectorAsSelector(nullptr).Matches(StringMap{}));
  LabelSelector empty;
  EXPECT_TRUE(LabelSelectorAsSelector(&empty).Matches(StringMap{{"x", "y"}}));

  LabelSelector bad;
  bad.match_expressions = {{"env", "Like", {"x"}}};
  try {
    LabelSelectorAsSelector(&bad);
    ADD_FAILURE();
  } catch (const SelectorError& e) {
    EXPECT_STREQ(e.what(), "\"Like\" is not a valid label selector operator");
  }
  LabelSelector no_values;
  // An empty value set is refused here, although the text "k in ()" parses.
  no_values.match_expressions = {{"env", "In", {}}};
  try {
    LabelSelectorAsSelector(&no_values);
    ADD_FAILURE();
  } catch (const SelectorError& e) {
    EXPECT_STREQ(e.what(),
                 "values: Invalid value: []string(nil): for 'in', 'notin' operators, values set "
                 "can't be empty");
  }
}

TEST(FieldSelectorTest, ParsesEscapesAndSortsTerms) {
  struct Case {
    const char* in;
    const char* canonical;
  } cases[] = {
      {"", ""},
      {"metadata.name=web", "metadata.name=web"},
      {"metadata.name==web", "metadata.name=web"},
      {"status.phase!=Failed,spec.nodeName=n1", "spec.nodeName=n1,status.phase!=Failed"},
      {"a=x\\,y\\=z\\\\", "a=x\\,y\\=z\\\\"},
      {"a=", "a="},
      {"a=b,,", "a=b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(fields::ParseSelector(c.in).String(), c.canonical);
  }
  auto s = fields::ParseSelector("a=x\\,y");
  ASSERT_EQ(s.terms().size(), 1u);
  // The stored value is unescaped; the backslash comes back when String() prints it.
  EXPECT_EQ(s.terms()[0].value, "x,y");
  EXPECT_EQ(*s.RequiresExactMatch("a"), "x,y");
}

TEST(FieldSelectorTest, ReportsMalformedSelectors) {
  EXPECT_EQ(FieldError("foo"), "invalid selector: 'foo'; can't understand 'foo'");
  EXPECT_EQ(FieldError("a=b,foo"), "invalid selector: 'a=b,foo'; can't understand 'foo'");
  // Inside a value a further = has to be written with a backslash.
  EXPECT_EQ(FieldError("a=b=c"), "invalid field selector: unescaped character in value: =");
  EXPECT_EQ(FieldError("a=b\\x"), "invalid field selector: invalid escape sequence: \\x");
  EXPECT_EQ(FieldError("a=b\\"), "invalid field selector: invalid escape sequence: \\");
}

TEST(FieldSelectorTest, MatchesFields) {
  StringMap fields{{"metadata.name", "web"}, {"status.phase", "Running"}};
  EXPECT_TRUE(fields::ParseSelector("metadata.name=web,status.phase!=Failed").Matches(fields));
  EXPECT_FALSE(fields::ParseSelector("metadata.name=db").Matches(fields));
  EXPECT_TRUE(fields::ParseSelector("spec.nodeName=").Matches(fields));  // absent reads as ""
  EXPECT_TRUE(fields::Everything().Matches(fields));
  // Takes the raw value and escapes it on printing, so callers don't escape the comma themselves.
  EXPECT_EQ(fields::OneTermEqualSelector("involvedObject.name", "a,b").String(),
            "involvedObject.name=a\\,b");
  EXPECT_EQ(fields::SelectorFromSet(StringMap{{"b", "2"}, {"a", "1"}}).String(), "a=1,b=2");
}

TEST(ListOptionsTest, ListEverythingHasEmptySelectors) {
  // Empty texts parse to selectors that match everything, so neither one filters.
  ListOptions o = ListEverything();
  EXPECT_EQ(o.label_selector, "");
  EXPECT_EQ(o.field_selector, "");
}

}  // namespace
}  // namespace kube

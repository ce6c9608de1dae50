// The import's bounds, in-process against the slapd of scripts/services.sh and a test
// database: the search result was collected whole, however large the directory's answer.
#include <gtest/gtest.h>

#include <string>

#include "integration/db/db_fixture.h"
#include "ldap/connection.h"
#include "ldap_fixture.h"
#include "users/ldap_import.h"
#include "util/action_error.h"

namespace binnacle_test {
namespace {

constexpr const char* kPersons = "(&(objectclass=inetOrgPerson))";

// Each test needs a user table that starts empty, since the tests compare the total count of
// users.
class LdapImportLimitsTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    dir_ = TestDirectory::FromServices();
    // Counted with the ldapsearch tool, independently of the code under test. The limits in the
    // tests are derived from this number.
    people_ = Ldapsearch(dir_, dir_.People(), kPersons).size();
    // Keeps people_ - 1 well above zero, so the failing case really cuts a result short after some
    // entries have arrived.
    ASSERT_GE(people_, 3u);
  }
  size_t Import(const ldap::SearchLimits& limits) {
    return users::ImportUsersFromLdap(
        pool(), {dir_.host, dir_.People(), dir_.binddn, dir_.password}, limits);
  }
  // The client's output keeps its newline, hence "0\n" in the comparisons.
  std::string Users() { return Sql("SELECT COUNT(*) FROM user"); }

  TestDirectory dir_;
  size_t people_ = 0;
};

TEST_F(LdapImportLimitsTest, AResultBeyondTheLimitsFailsAndStoresNothing) {
  // Each case tightens one bound and leaves the other at its default, which shows up in the
  // message: 100000 entries or 67108864 bytes, that is 64 MiB.
  struct Case {
    std::string name;
    ldap::SearchLimits limits;
    std::string text;
  } cases[] = {
      {"entries",
       {.max_entries = people_ - 1},
       "LDAP导入失败：目录返回的条目超过上限（" + std::to_string(people_ - 1) +
           "个或67108864字节），未导入任何用户"},
      {"bytes",
       {.max_bytes = 64},
       "LDAP导入失败：目录返回的条目超过上限（100000个或64字节），未导入任何用户"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Import(c.limits);
      ADD_FAILURE() << "imported";
    } catch (const util::ActionError& e) {
      EXPECT_EQ(e.code(), 400);
      EXPECT_EQ(e.what(), c.text);
    }
    // The import is all or nothing here: entries received before the limit was hit must not have
    // been stored.
    EXPECT_EQ(Users(), "0\n");
  }
}

TEST_F(LdapImportLimitsTest, AResultAtTheLimitIsImported) {
  // The bound is inclusive. With 5 people a limit of 5 imports all 5, while the test above fails
  // with a limit of 4.
  EXPECT_EQ(Import({.max_entries = people_}), people_);
  EXPECT_EQ(Users(), std::to_string(people_) + "\n");
}

TEST(LdapSearchLimits, TheSearchIsAbandonedWithItsOwnError) {
  TestDirectory dir = TestDirectory::FromServices();
  ldap::Connection c = ldap::Connection::Connect(dir.Url(), std::chrono::seconds(60));
  c.SimpleBind(dir.binddn, dir.password);
  try {
    c.Search(dir.People(), kPersons, {"cn"}, {.max_entries = 1});
    ADD_FAILURE() << "no error";
  } catch (const ldap::LimitError& e) {
    // The same number as the directory's own "Size limit exceeded", so only the type and the text
    // tell the client's bound from the server's.
    EXPECT_EQ(e.code, 4);
    EXPECT_EQ(std::string(e.what()),
              "LDAP search result too large: more than 1 entries or 67108864 bytes below " +
                  dir.People());
  }
  // The connection goes on serving after the abandoned search.
  EXPECT_EQ(c.Search(dir.People(), kPersons, {"cn"}).size(),
            Ldapsearch(dir, dir.People(), kPersons).size());
}

}  // namespace
}  // namespace binnacle_test

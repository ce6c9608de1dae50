// Outside text is bound, never pasted: whatever it holds is stored and searched as
// itself, or refused by the database, and never changes a statement.
#include <gtest/gtest.h>

#include "db_fixture.h"
#include "models/system_log.h"
#include "models/user.h"

namespace binnacle_test {
namespace {

using HostileInputTest = DbTest;

// Built once and shared by the tests that loop over it. A new text must be valid UTF-8 and at most
// 255 characters, because Create refuses anything else. The text with a zero byte is given its
// length (3 + 1 + 4 = 8), since a plain literal would end at that byte.
const std::vector<std::string>& HostileTexts() {
  static const std::vector<std::string> texts = {
      "'",
      "\"",
      "\\",
      "\\'",
      "'; DROP TABLE user; --",
      "%",
      "_",
      "a%b_c\\d",
      "' OR 1=1 #",
      "`id`",
      "?",
      "NULL",
      std::string("nul\0byte", 8),
      "中文 текст 🚀",
      std::string(255, 'x'),
  };
  return texts;
}

TEST_F(HostileInputTest, TextsAreStoredAndReadBackAsThemselves) {
  for (const std::string& text : HostileTexts()) {
    models::User u;
    u.Username = text;
    u.Email = text;
    u.Description = text;
    u.Create(pool());
    models::User read;
    read.Username = text;
    read.GetByName(pool());
    // Equal ids show that the lookup found this text's own row and not one stored for an earlier
    // text.
    EXPECT_EQ(read.Id, u.Id) << text;
    EXPECT_EQ(read.Email, text);
    EXPECT_EQ(read.Description, text);
  }
  // One row per text also shows that the text holding DROP TABLE was only stored.
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM user"), std::to_string(HostileTexts().size()) + "\n");
}

TEST_F(HostileInputTest, SearchesMatchOnlyTheLiteralText) {
  for (const std::string& text : HostileTexts()) {
    models::SystemLog l;
    l.Name = text;
    l.Module = "m";
    l.Operation = "o";
    l.Create(pool());
  }
  // This name contains none of the texts, so it turns up as a wrong hit as soon as "%" or "_"
  // works as a wildcard.
  models::SystemLog plain;
  plain.Name = "plain";
  plain.Create(pool());
  for (const std::string& text : HostileTexts()) {
    auto page = models::SystemLog::GetAll(pool(), 1, 100, "name", text);
    ASSERT_TRUE(page.Items.has_value());
    for (const models::SystemLog& l : *page.Items) {
      EXPECT_NE(l.Name.find(text), std::string::npos)
          << "'" << text << "' found '" << l.Name << "'";
    }
    // A text may also occur inside others, so the total is only bounded from below: "'" is found
    // in four of the stored names. All 16 rows fit on a page of 100, so the total must equal the
    // items returned.
    EXPECT_GE(page.Total, 1) << text;
    EXPECT_EQ(page.Total, int64_t(page.Items->size()));
  }
}

TEST_F(HostileInputTest, TooLongAndInvalidUtf8AreRefusedWithoutSideEffects) {
  struct Case {
    std::string name;
    std::string text;
  } cases[] = {
      {"256 characters", std::string(256, 'y')},
      {"a megabyte", std::string(1 << 20, 'z')},
      {"invalid UTF-8", "bad\xff\xfe"},
      {"truncated sequence", "cut\xe4\xb8"},
  };
  for (const Case& c : cases) {
    models::User u;
    u.Username = c.text;
    EXPECT_THROW(u.Create(pool()), db::Error) << c.name;
    // Searching with it is harmless too.
    try {
      // Either outcome is accepted here, an empty page or a refusal by the database.
      auto page = models::SystemLog::GetAll(pool(), 1, 10, "name", c.text);
      EXPECT_EQ(page.Total, 0) << c.name;
    } catch (const db::Error&) {
    }
    models::User read;
    read.Username = c.text;
    EXPECT_THROW(read.GetByName(pool()), db::Error) << c.name;
  }
  // Zero rows means that no text was cut to fit the column and stored anyway.
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM user"), "0\n");
  // The refusal names the column but never quotes the value (it may be a password).
  models::User secret;
  secret.Username = "s";
  // The byte \xff never occurs in valid UTF-8, and the hyphen ends the hex escape. The username is
  // valid, so the refusal must concern the password.
  secret.Password = "pw\xff-secret";
  try {
    secret.Create(pool());
    FAIL() << "invalid UTF-8 stored";
  } catch (const db::Error& e) {
    std::string text = e.what();
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_NE(text.find("password"), std::string::npos) << text;
  }
  // The tables are intact and usable.
  models::User ok;
  ok.Username = "ok";
  EXPECT_GT(ok.Create(pool()), 0);
}

}  // namespace
}  // namespace binnacle_test

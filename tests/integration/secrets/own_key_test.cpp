// Stored passwords without a configured key: they went to MySQL as plain text; now the
// server makes a key of its own in its data folder at first start and keeps using it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "integration/nodeops/envelope.h"
#include "support/server_fixture.h"
#include "support/services.h"

namespace binnacle_test {
namespace {

using testing_support::HttpClient;
using testing_support::ServerOptions;
using testing_support::ServerProcess;

// A file that cannot be opened gives an empty string, which the key pattern below does not match.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string NodeLogin(const std::string& user, const std::string& pw) {
  json::Writer w;
  w.BeginObject();
  w.Field("user", user);
  w.Field("password", pw);
  w.Field("ip", "10.4.4.4");
  w.EndObject();
  return w.Take();
}

// The key id the server logged at start ("... encrypted with secret key <id>").
std::string LoggedKeyId(const std::string& log) {
  std::smatch m;
  static const std::regex id("encrypted with secret key ([0-9a-f]{8})");
  // Returns an empty string when the log has no such line, so callers check for the length of 8
  // before using the id.
  return std::regex_search(log, m, id) ? m[1].str() : "";
}

TEST(OwnSecretKey, MadeAtFirstStartUsedForStoredPasswordsAndKeptAcrossRestarts) {
  const std::string work = testing_support::MakeTempDir("own-key") + "/work";
  // The data folder has to exist beforehand: the server puts its key there but, as the next test
  // shows, does not create the folder.
  std::filesystem::create_directories(work + "/data");
  const std::string key_file = work + "/data/secret.key";
  ServerOptions o;
  o.workdir = work;
  ServerProcess first(o);

  struct stat st {};
  ASSERT_EQ(stat(key_file.c_str(), &st), 0);
  // The mask drops the file type bits, leaving read and write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string key = Slurp(key_file);
  // 64 hex digits are 32 bytes of key, followed by one newline.
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}\n"))) << key;
  std::string log = first.ReadLog();
  EXPECT_NE(log.find("secret_key_file is not set: stored passwords are encrypted with the key "
                     "in ./data/secret.key (made now). Back it up"),
            std::string::npos)
      << log;
  const std::string key_id = LoggedKeyId(log);
  ASSERT_EQ(key_id.size(), 8u) << log;

  HttpClient admin = first.AdminClient();
  ASSERT_EQ(Parse(admin.Post("/v1/node/own-key/post", NodeLogin("ops", "Own-Key-Pw-1"))).code, 200);
  std::string stored = testing_support::RunSql(first.database(),
                                               "SELECT password FROM node WHERE hostname = "
                                               "'own-key'");
  // The stored form names the key it was encrypted with, so its prefix must carry the id from the
  // log.
  EXPECT_TRUE(stored.starts_with("enc:v1:" + key_id + ":")) << stored;
  EXPECT_EQ(stored.find("Own-Key-Pw-1"), std::string::npos);
  // Stopped but not destroyed: the second server works in the same folder and on the database of
  // this object.
  first.Stop();

  // A restart reads the same key instead of making another.
  o.conf["mysqldbname"] = first.database();
  ServerProcess second(o);
  EXPECT_EQ(Slurp(key_file), key);
  std::string again = second.ReadLog();
  EXPECT_NE(again.find("with the key in ./data/secret.key (made at an earlier start)"),
            std::string::npos)
      << again;
  EXPECT_EQ(LoggedKeyId(again), key_id);
  // The key id is unchanged, so the restart has no stored password to convert.
  EXPECT_EQ(again.find("re-encrypted"), std::string::npos) << again;
}

TEST(OwnSecretKey, WithoutADataFolderPasswordsStayPlainWithAWarning) {
  ServerOptions o;
  // Keeps the fixture from making the folder, which leaves the server nowhere to put a key.
  o.make_data_dir = false;
  ServerProcess server(o);
  EXPECT_FALSE(std::filesystem::exists(server.workdir() + "/data"));
  std::string log = server.ReadLog();
  EXPECT_NE(log.find("secret_key_file is not set and no key could be made as ./data/secret.key"),
            std::string::npos)
      << log;
  HttpClient admin = server.AdminClient();
  // The lack of a key does not block saving: the request succeeds and the row holds the password
  // as typed, followed here by the client's newline.
  ASSERT_EQ(Parse(admin.Post("/v1/node/plain/post", NodeLogin("ops", "Plain-Pw-2"))).code, 200);
  EXPECT_EQ(testing_support::RunSql(server.database(),
                                    "SELECT password FROM node WHERE hostname = 'plain'"),
            "Plain-Pw-2\n");
}

}  // namespace
}  // namespace binnacle_test

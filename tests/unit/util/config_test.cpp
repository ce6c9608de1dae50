/*
 * Checks a reader of INI-style settings: key lookup, environment substitution, malformed input and
 * the choice of the file's path. Entries under a section header are looked up as `section::key`,
 * without regard to case.
 */
#include "util/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace {

TEST(ConfigTest, ParsesKeysCaseInsensitivelyWithSectionsAndComments) {
  auto c = util::Config::Parse(
      "# comment\n; another\nRunMode = dev\nLogLevel=3\n\n[dev]\nLogLevel = 7\n"
      "[Prod]\nhttpport = \"9090\"\n");
  EXPECT_EQ(c.String("runmode"), "dev");
  EXPECT_EQ(c.String("RUNMODE"), "dev");
  // The two LogLevel entries stay apart: RunMode = dev does not turn the plain lookup into 7.
  EXPECT_EQ(c.Int("loglevel"), 3);
  EXPECT_EQ(c.Int("dev::LogLevel"), 7);
  // The surrounding quotes are dropped before the conversion, or the value would not read as a
  // number.
  EXPECT_EQ(c.Int("prod::HTTPPort"), 9090);
  EXPECT_EQ(c.String("missing"), "");
  EXPECT_EQ(c.Int("missing"), 0);
  EXPECT_EQ(c.Int("runmode"), 0);  // not a number
  EXPECT_FALSE(c.Has("httpport"));
}

TEST(ConfigTest, ExpandsEnvironmentReferences) {
  setenv("BINNACLE_T_SET", "from-env", 1);
  unsetenv("BINNACLE_T_UNSET");
  auto c = util::Config::Parse(
      "a = ${BINNACLE_T_SET}\nb = ${BINNACLE_T_UNSET||fallback}\nc = ${BINNACLE_T_UNSET}\n"
      "d = pre-${BINNACLE_T_SET}-post\ne = ${BINNACLE_T_SET||x}\n");
  EXPECT_EQ(c.String("a"), "from-env");
  // The text after `||` is used when the variable is unset; when it is set, as for `e`, its value
  // wins.
  EXPECT_EQ(c.String("b"), "fallback");
  EXPECT_EQ(c.String("c"), "");
  EXPECT_EQ(c.String("d"), "pre-from-env-post");
  EXPECT_EQ(c.String("e"), "from-env");
}

TEST(ConfigTest, RejectsMalformedFilesAndMissingFiles) {
  EXPECT_THROW(util::Config::Parse("[broken\n"), std::runtime_error);
  EXPECT_THROW(util::Config::Parse("novalue\n"), std::runtime_error);
  EXPECT_THROW(util::Config::LoadFile("/nonexistent/app.conf"), std::runtime_error);
}

TEST(ConfigTest, LocatesTheFileBesideTheExecutableOrAtTheSourceRoot) {
  EXPECT_EQ(util::LocateConfigFile("/opt/binnacle", "/tmp", "/src"), "/opt/binnacle/conf/app.conf");
  // Started by a build-and-run tool from under the temporary directory.
  EXPECT_EQ(util::LocateConfigFile("/tmp/go-build123/exe", "/tmp", "/src"), "/src/conf/app.conf");
  // The temporary directory is matched as a text prefix, so /var/tmpx/bin counts as under
  // /var/tmp.
  EXPECT_EQ(util::LocateConfigFile("/var/tmpx/bin", "/var/tmp", "/src"), "/src/conf/app.conf");

  setenv("BINNACLE_CONFIG", "/etc/binnacle/app.conf", 1);
  EXPECT_EQ(util::LocateConfigFile(), "/etc/binnacle/app.conf");
  // The environment belongs to the whole process, so the override is removed before other tests
  // run.
  unsetenv("BINNACLE_CONFIG");
}

}  // namespace

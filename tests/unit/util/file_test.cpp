/*
 * Checks that util::ReadFile returns a file's bytes unchanged and that a failure gives an empty
 * string plus, when the caller passes an error pointer, a message in Go's wording.
 */
#include "util/file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(ReadFileTest, ReadsEveryByteAndWordsFailuresAsGo) {
  char tmpl[] = "/tmp/file_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // The explicit length 4 keeps the NUL inside the text; the file is 200,004 bytes long.
  const std::string bytes = std::string("a\0b\n", 4) + std::string(200000, 'x');
  std::ofstream(dir + "/f", std::ios::binary) << bytes;

  std::string error;
  EXPECT_EQ(util::ReadFile(dir + "/f", &error), bytes);
  EXPECT_EQ(error, "");
  EXPECT_EQ(util::ReadFile(dir + "/missing", &error), "");
  EXPECT_EQ(error, "open " + dir + "/missing: no such file or directory");
  EXPECT_EQ(util::ReadFile(dir, &error), "");
  EXPECT_EQ(error, "read " + dir + ": is a directory");
  EXPECT_EQ(util::ReadFile(dir + "/missing"), "");
  std::filesystem::remove_all(dir);
}

}  // namespace

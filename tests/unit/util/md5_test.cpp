/*
 * Checks Md5Hex against two known digests and shows that its input may contain NUL bytes.
 */
#include "util/md5.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(Md5Hex, MatchesKnownDigests) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("The quick brown fox jumps over the lazy dog"),
            "9e107d9d372bb6826bd81d3542a419d6");
  // password followed by the default salt
  EXPECT_EQ(Md5Hex("Admin12345plumtree"), Md5Hex(std::string("Admin12345") + "plumtree"));
  EXPECT_EQ(Md5Hex(std::string("a\0b", 3)).size(), 32u);
  // A hash that stopped at the NUL would give both inputs the same digest.
  EXPECT_NE(Md5Hex(std::string("a\0b", 3)), Md5Hex("a"));
}

}  // namespace
}  // namespace util

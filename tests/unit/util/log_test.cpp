/*
 * Tests that control characters inside logged values come out as visible escapes, so that one log
 * call stays one line. The tests run a log call inside Capture, which points descriptor 1 or 2 at
 * a temporary file, and then compare the end of what was written. Level and colour are
 * process-wide settings: the tests that log set them first and put the level at kAlert when done.
 */
#include "util/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "util/file.h"

namespace {

// What `write` printed on descriptor `fd` (1 or 2), read back from a temporary file.
std::string Capture(int fd, const std::function<void()>& write) {
  char path[] = "/tmp/log_test.XXXXXX";
  int file = mkstemp(path);
  // Text still buffered from earlier output must leave before the descriptor is switched, or it
  // would be counted as part of the capture.
  std::fflush(stdout);
  std::fflush(stderr);
  int saved = dup(fd);
  dup2(file, fd);
  write();
  // Flushed while `fd` still points at the file; after the restore, buffered text would go to the
  // real output instead.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved, fd);
  close(saved);
  close(file);
  std::string out = util::ReadFile(path);
  unlink(path);
  return out;
}

size_t Lines(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

TEST(EscapeControl, WritesOutControlCharactersAndKeepsUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      {std::string("nul\0bel\a", 8), "nul\\x00bel\\x07"},
      {"\x1b[2Jdel\x7f", "\\x1b[2Jdel\\x7f"},
      {"节点 ü", "节点 ü"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(logs::EscapeControl(c.in), c.out) << c.in;
}

// A name decoded from a request path ("%0A") went into the log as it was and forged a
// line of its own.
TEST(Log, AValueCannotBreakItsLine) {
  logs::SetLevel(logs::kDebug);
  logs::SetColor(false);
  const std::string forged = "web\r\n2026/01/01 00:00:00.000 [E] forged\x1b[31m";
  const std::string written = "web\\r\\n2026/01/01 00:00:00.000 [E] forged\\x1b[31m";
  const std::string path_name = "bad\n" + forged;
  struct Case {
    std::string name;
    std::function<void()> log;
    std::string want;
  } cases[] = {
      {"string", [&] { LOG_ERROR("node:", forged, "中文"); }, "node: " + written + " 中文\n"},
      {"const char*", [&] { LOG_WARN("err", forged.c_str()); }, "err " + written + "\n"},
      {"string_view", [&] { LOG_INFO(std::string_view(forged)); }, written + "\n"},
      {"char", [&] { LOG_INFO("c", '\n', 7); }, "c \\n 7\n"},
  };
  for (const auto& c : cases) {
    std::string out = Capture(1, c.log);
    // The line count catches a raw newline anywhere in the output, while the suffix check leaves
    // the start of the line open.
    EXPECT_EQ(Lines(out), 1u) << c.name << ": " << out;
    EXPECT_TRUE(out.ends_with(c.want)) << c.name << ": " << out;
  }
  // The access log and the plain standard-error log too.
  std::string access = Capture(1, [&] { logs::Access(logs::Join("|", "GET", path_name)); });
  EXPECT_EQ(Lines(access), 1u) << access;
  EXPECT_TRUE(access.ends_with("| GET bad\\n" + written + "\n")) << access;
  std::string plain = Capture(2, [&] { logs::Stderrf("Namespace: {}", forged); });
  EXPECT_EQ(Lines(plain), 1u) << plain;
  EXPECT_TRUE(plain.ends_with("Namespace: " + written + "\n")) << plain;
  logs::SetLevel(logs::kAlert);
}

TEST(Log, LineBreaksWrittenInTheCodeAreKept) {
  logs::SetLevel(logs::kDebug);
  logs::SetColor(false);
  std::string out =
      Capture(1, [] { LOG_DEBUG("\n------\nMethod:", std::string("GET\n"), "\nURL:", "/x"); });
  // Newlines in the literals stay real, but the one inside the std::string argument becomes a
  // backslash and an n.
  EXPECT_TRUE(out.ends_with("\n------\nMethod: GET\\n \nURL: /x\n")) << out;
  logs::SetLevel(logs::kAlert);
}

}  // namespace

#include "util/file_follower.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "support/fds.h"

namespace {

using namespace std::chrono_literals;

using testing_support::OpenFds;

class FileFollowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/follow_test.XXXXXX";
    dir_ = mkdtemp(t);
    path_ = dir_ + "/1.log";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  void Append(const std::string& text, const std::string& path = "") {
    std::ofstream(path.empty() ? path_ : path, std::ios::app) << text;
  }
  // Next() under a deadline: a watchdog stops the follower so a missed wake-up fails the
  // test instead of hanging it.
  std::optional<std::string> Next(util::FileFollower& f) {
    auto fut = std::async(std::launch::async, [&] { return f.Next(); });
    if (fut.wait_for(10s) != std::future_status::ready) {
      f.Stop();
      ADD_FAILURE() << "no line within the deadline";
    }
    return fut.get();
  }
  // Runs `change` on another thread shortly after Next() started to wait.
  std::optional<std::string> NextAfter(util::FileFollower& f, const std::function<void()>& change) {
    std::thread t([&] {
      std::this_thread::sleep_for(50ms);
      change();
    });
    auto line = Next(f);
    t.join();
    return line;
  }

  std::string dir_, path_;
};

TEST_F(FileFollowerTest, DeliversExistingLinesThenGrowth) {
  Append("first\nsecond\r\n");
  util::FileFollower f(path_);
  EXPECT_EQ(Next(f), "first");
  EXPECT_EQ(Next(f), "second");
  EXPECT_EQ(NextAfter(f, [&] { Append("third\n"); }), "third");
  // A line is delivered only once its line ending was written.
  Append("par");
  EXPECT_EQ(NextAfter(f, [&] { Append("tial\n"); }), "partial");
  Append("\n");
  EXPECT_EQ(Next(f), "");
}

TEST_F(FileFollowerTest, WaitsForAFileThatDoesNotExistYet) {
  util::FileFollower f(path_);
  EXPECT_EQ(NextAfter(f, [&] { Append("created\n"); }), "created");
}

TEST_F(FileFollowerTest, ReopensWhenReplacedOrRemovedAndRecreated) {
  Append("old\n");
  util::FileFollower f(path_);
  EXPECT_EQ(Next(f), "old");
  EXPECT_EQ(NextAfter(f,
                      [&] {
                        Append("new-1\nnew-2\n", dir_ + "/tmp");
                        std::rename((dir_ + "/tmp").c_str(), path_.c_str());
                      }),
            "new-1");
  EXPECT_EQ(Next(f), "new-2");
  std::remove(path_.c_str());
  EXPECT_EQ(NextAfter(f, [&] { Append("again\n"); }), "again");
}

TEST_F(FileFollowerTest, StartsOverWhenTruncated) {
  Append("aaaa\nbbbb\n");
  util::FileFollower f(path_);
  EXPECT_EQ(Next(f), "aaaa");
  EXPECT_EQ(Next(f), "bbbb");
  EXPECT_EQ(NextAfter(f, [&] { std::ofstream(path_, std::ios::trunc) << "c\n"; }), "c");
}

TEST_F(FileFollowerTest, LongLinesAreNotSplit) {
  std::string long_line(3 << 20, 'x');
  Append(long_line + "\nshort\n");
  util::FileFollower f(path_);
  EXPECT_EQ(Next(f), long_line);
  EXPECT_EQ(Next(f), "short");
}

TEST_F(FileFollowerTest, StopFromAnotherThreadWakesAWaitingNextAndNothingStaysOpen) {
  int before = OpenFds();
  {
    Append("x\n");
    util::FileFollower f(path_);
    EXPECT_EQ(Next(f), "x");
    std::thread stopper([&] {
      std::this_thread::sleep_for(50ms);
      f.Stop();
    });
    EXPECT_EQ(f.Next(), std::nullopt);
    stopper.join();
    EXPECT_EQ(f.Next(), std::nullopt);
  }
  EXPECT_EQ(OpenFds(), before);
}

TEST(FileFollower, MissingDirectoryIsAnError) {
  EXPECT_THROW(util::FileFollower("/nonexistent-dir-xyz/1.log"), std::runtime_error);
}

}  // namespace

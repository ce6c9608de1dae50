#include "util/file_follower.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// Descriptors of this process that are inotify instances.
int InotifyInstances() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec);
    n += !ec && target.string() == "anon_inode:inotify";
  }
  return n;
}

int Threads() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Each follower had an inotify instance of its own, and a user gets only 128:
// past that, every new live log closed at once.
TEST_F(FileFollowerTest, ManyFollowersShareOneInotifyInstanceAndReleaseItAtTheEnd) {
  constexpr int kFollowers = 200;
  int fds = OpenFds(), threads = Threads();
  {
    std::vector<std::unique_ptr<util::FileFollower>> followers;
    for (int i = 0; i < kFollowers; ++i) {
      std::string p = dir_ + "/" + std::to_string(i) + ".log";
      Append("start " + std::to_string(i) + "\n", p);
      followers.push_back(std::make_unique<util::FileFollower>(p));
    }
    // Several followers of one file share its watch too.
    util::FileFollower again(dir_ + "/7.log");
    EXPECT_EQ(InotifyInstances(), 1);
    EXPECT_LE(OpenFds(), fds + kFollowers + 3);  // a file each, the instance, its wake-up
    for (int i : {0, 7, kFollowers - 1}) {
      EXPECT_EQ(Next(*followers[i]), "start " + std::to_string(i));
      EXPECT_EQ(NextAfter(*followers[i],
                          [&] { Append("more\n", dir_ + "/" + std::to_string(i) + ".log"); }),
                "more");
    }
    EXPECT_EQ(Next(again), "start 7");
    EXPECT_EQ(Next(again), "more");
    followers[7].reset();  // one follower of a shared watch goes; the other still hears
    EXPECT_EQ(NextAfter(again, [&] { Append("after\n", dir_ + "/7.log"); }), "after");
  }
  EXPECT_EQ(InotifyInstances(), 0);
  EXPECT_EQ(OpenFds(), fds);
  EXPECT_EQ(Threads(), threads);
}

TEST(FileFollower, MissingDirectoryIsAnError) {
  EXPECT_THROW(util::FileFollower("/nonexistent-dir-xyz/1.log"), std::runtime_error);
}

}  // namespace

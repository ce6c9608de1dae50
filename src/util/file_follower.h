// Follows a text file line by line, like `tail -F` from the first line: reads from offset
// 0, then waits (inotify, no polling) for the file to grow, to be truncated (read again
// from the start) or to be removed or replaced by a file of the same name (the new file
// is read from its start). The file need not exist when the follower is made.
//
// All followers of the process share one inotify instance and one thread that hands its
// events out (the kernel allows a user only 128 instances); both exist while at least
// one follower does. A follower itself holds one descriptor, the open file, and its
// watches, all released by the destructor.
//
// Thread safety: Next() is called by one thread; Stop() may be called from any thread at
// any time and wakes a waiting Next(). Writes nothing to any log.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace util {

class FileFollower {
 public:
  // Throws std::runtime_error when inotify cannot be set up or the file's directory
  // cannot be watched.
  explicit FileFollower(std::string path);
  ~FileFollower();
  FileFollower(const FileFollower&) = delete;
  FileFollower& operator=(const FileFollower&) = delete;

  // The next complete line without its line ending ("\n" or "\r\n"); blocks until one is
  // there. A last line without its "\n" is held back until it is completed (or delivered
  // as it is when the file is replaced). nullopt once Stop() was called.
  std::optional<std::string> Next();
  void Stop();

  // Lines are not split; a line longer than this (16 MiB) is delivered in pieces of this
  // size so a runaway writer cannot exhaust memory.
  static constexpr size_t kMaxLine = 16u << 20;

  // Where a follower waits; the shared watcher pokes it (defined in the .cpp).
  struct Waiter;

 private:
  bool TakeLine(std::string* line);
  bool OpenFile();
  void CloseFile();
  bool ReadMore();
  void CheckReplacedOrTruncated();
  bool WaitForEvents();
  bool Stopped();

  std::string path_;
  std::string dir_, base_;
  std::unique_ptr<Waiter> waiter_;
  int dir_watch_ = -1;
  int file_watch_ = -1;
  int fd_ = -1;
  unsigned long long ino_ = 0, dev_ = 0;
  long long offset_ = 0;
  std::string buf_;
};

}  // namespace util

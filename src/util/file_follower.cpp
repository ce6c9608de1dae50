#include "util/file_follower.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace util {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

FileFollower::FileFollower(std::string path) : path_(std::move(path)) {
  auto slash = path_.rfind('/');
  dir_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
  base_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) throw std::runtime_error(std::string("inotify_init1: ") + std::strerror(errno));
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) {
    int e = errno;
    close(inotify_);
    throw std::runtime_error(std::string("eventfd: ") + std::strerror(e));
  }
  // The directory tells when the name is created, removed or renamed over.
  dir_watch_ = inotify_add_watch(inotify_, dir_.c_str(),
                                 IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR);
  if (dir_watch_ < 0) {
    int e = errno;
    close(wake_);
    close(inotify_);
    throw std::runtime_error("watch " + dir_ + ": " + std::strerror(e));
  }
  OpenFile();
}

FileFollower::~FileFollower() {
  CloseFile();
  close(wake_);
  close(inotify_);  // drops the watches
}

void FileFollower::Stop() {
  uint64_t one = 1;
  // A full counter already means "stopped".
  [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
}

bool FileFollower::OpenFile() {
  // Watch before opening so no write between the two goes unnoticed.
  int w = inotify_add_watch(inotify_, path_.c_str(), IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE);
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (w >= 0) inotify_rm_watch(inotify_, w);
    return false;
  }
  struct stat st {};
  fstat(fd, &st);
  fd_ = fd;
  file_watch_ = w;
  ino_ = st.st_ino;
  dev_ = st.st_dev;
  offset_ = 0;
  return true;
}

void FileFollower::CloseFile() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  // The watch of a removed file may be gone already; the error is harmless then.
  if (file_watch_ >= 0) inotify_rm_watch(inotify_, file_watch_);
  file_watch_ = -1;
}

bool FileFollower::TakeLine(std::string* line) {
  auto nl = buf_.find('\n');
  if (nl == std::string::npos) {
    if (buf_.size() < kMaxLine) return false;
    nl = kMaxLine;
    *line = buf_.substr(0, nl);
    buf_.erase(0, nl);
    return true;
  }
  size_t end = nl;
  if (end > 0 && buf_[end - 1] == '\r') --end;
  *line = buf_.substr(0, end);
  buf_.erase(0, nl + 1);
  return true;
}

// Reads what the open file holds beyond the offset; true when something was read.
bool FileFollower::ReadMore() {
  if (fd_ < 0) return false;
  char chunk[kReadChunk];
  ssize_t n;
  do {
    n = pread(fd_, chunk, sizeof chunk, offset_);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  offset_ += n;
  buf_.append(chunk, static_cast<size_t>(n));
  return true;
}

// At the end of the open file: start over when it shrank, switch files when the name
// now points elsewhere or nowhere.
void FileFollower::CheckReplacedOrTruncated() {
  if (fd_ >= 0) {
    struct stat cur {};
    if (fstat(fd_, &cur) == 0 && cur.st_size < offset_) {
      offset_ = 0;
      buf_.clear();
      return;
    }
    struct stat named {};
    bool same = stat(path_.c_str(), &named) == 0 &&
                static_cast<unsigned long long>(named.st_ino) == ino_ &&
                static_cast<unsigned long long>(named.st_dev) == dev_;
    if (same) return;
    CloseFile();
    // The old file ends here: an unfinished last line will never be completed.
    if (!buf_.empty() && buf_.back() != '\n') buf_.push_back('\n');
  }
  OpenFile();
}

bool FileFollower::WaitForEvents() {
  pollfd p[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
  for (;;) {
    int n = poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    break;
  }
  if (p[1].revents) return false;
  // Drain the queue; what changed is learnt by looking at the file again.
  alignas(inotify_event) char events[4096];
  while (read(inotify_, events, sizeof events) > 0) {
  }
  return true;
}

std::optional<std::string> FileFollower::Next() {
  std::string line;
  for (;;) {
    pollfd stop{wake_, POLLIN, 0};
    if (poll(&stop, 1, 0) > 0) return std::nullopt;
    if (TakeLine(&line)) return line;
    if (ReadMore()) continue;
    CheckReplacedOrTruncated();
    if (TakeLine(&line)) return line;
    if (ReadMore()) continue;
    if (!WaitForEvents()) return std::nullopt;
  }
}

}  // namespace util

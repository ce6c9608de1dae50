#include "util/file_follower.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "util/task_group.h"

namespace util {

struct FileFollower::Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool changed = false;
  bool stopped = false;

  void Poke() {
    {
      std::lock_guard lock(mu);
      changed = true;
    }
    cv.notify_all();
  }
};

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr uint32_t kDirEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;
constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE;

std::string ErrnoText(const std::string& what, int e) { return what + ": " + std::strerror(e); }

// The process's one inotify instance and the thread that reads it and pokes the waiters
// of each watch. Several followers of one file or directory share its watch (inotify
// gives one watch per inode and instance), counted per waiter.
class WatchHub {
 public:
  using Waiter = FileFollower::Waiter;

  static WatchHub& Get() {
    static WatchHub* hub = new WatchHub();  // never destroyed: followers may outlive statics
    return *hub;
  }

  // A follower starts or stops using the hub; the first starts it, the last stops it.
  void Join() {
    std::lock_guard life(life_mu_);
    if (users_ == 0) Start();
    ++users_;
  }
  void Leave() {
    std::lock_guard life(life_mu_);
    if (--users_ > 0) return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
    loop_.Join();
    std::lock_guard lock(mu_);
    close(wake_);
    close(inotify_);  // drops any watch left
    wake_ = inotify_ = -1;
    watches_.clear();
  }

  // The watch descriptor, or -1 with errno set.
  int Add(const std::string& path, uint32_t mask, Waiter* w) {
    std::lock_guard lock(mu_);
    int wd = inotify_add_watch(inotify_, path.c_str(), mask);
    if (wd < 0) return -1;
    Watch& watch = watches_[wd];
    watch.gone = false;
    watch.waiters.push_back(w);
    return wd;
  }
  void Remove(int wd, Waiter* w) {
    std::lock_guard lock(mu_);
    auto it = watches_.find(wd);
    if (it == watches_.end()) return;
    auto& ws = it->second.waiters;
    if (auto at = std::find(ws.begin(), ws.end(), w); at != ws.end()) ws.erase(at);
    if (!ws.empty()) return;
    // The kernel already dropped the watch of a removed file.
    if (!it->second.gone) inotify_rm_watch(inotify_, wd);
    watches_.erase(it);
  }

 private:
  struct Watch {
    std::vector<Waiter*> waiters;
    bool gone = false;  // IN_IGNORED seen
  };

  void Start() {
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (in < 0) throw std::runtime_error(ErrnoText("inotify_init1", errno));
    int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
      int e = errno;
      close(in);
      throw std::runtime_error(ErrnoText("eventfd", e));
    }
    inotify_ = in;
    wake_ = wake;
    loop_.Start([this, in, wake] { Loop(in, wake); });
  }

  void Loop(int in, int wake) {
    pollfd p[2] = {{in, POLLIN, 0}, {wake, POLLIN, 0}};
    alignas(inotify_event) char events[16 * 1024];
    for (;;) {
      int n = poll(p, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || p[1].revents) return;
      ssize_t len;
      while ((len = read(in, events, sizeof events)) > 0) {
        std::lock_guard lock(mu_);
        for (ssize_t off = 0; off < len;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(events + off);
          off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
          if (ev->mask & IN_Q_OVERFLOW) {
            // Events were lost: everybody looks at their file again.
            for (auto& [wd, watch] : watches_) {
              for (Waiter* w : watch.waiters) w->Poke();
            }
            continue;
          }
          auto it = watches_.find(ev->wd);
          if (it == watches_.end()) continue;
          if (ev->mask & IN_IGNORED) it->second.gone = true;
          for (Waiter* w : it->second.waiters) w->Poke();
        }
      }
    }
  }

  std::mutex life_mu_;  // Join/Leave
  int users_ = 0;
  TaskGroup loop_;  // the reading thread while anybody follows
  std::mutex mu_;   // the watch table and inotify calls
  int inotify_ = -1;
  int wake_ = -1;
  std::map<int, Watch> watches_;
};

}  // namespace

FileFollower::FileFollower(std::string path)
    : path_(std::move(path)), waiter_(std::make_unique<Waiter>()) {
  auto slash = path_.rfind('/');
  dir_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
  base_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  WatchHub& hub = WatchHub::Get();
  hub.Join();
  // The directory tells when the name is created, removed or renamed over.
  dir_watch_ = hub.Add(dir_, kDirEvents, waiter_.get());
  if (dir_watch_ < 0) {
    int e = errno;
    hub.Leave();
    throw std::runtime_error(ErrnoText("watch " + dir_, e));
  }
  OpenFile();
}

FileFollower::~FileFollower() {
  CloseFile();
  WatchHub& hub = WatchHub::Get();
  hub.Remove(dir_watch_, waiter_.get());
  hub.Leave();
}

void FileFollower::Stop() {
  {
    std::lock_guard lock(waiter_->mu);
    waiter_->stopped = true;
  }
  waiter_->cv.notify_all();
}

bool FileFollower::Stopped() {
  std::lock_guard lock(waiter_->mu);
  return waiter_->stopped;
}

bool FileFollower::OpenFile() {
  // Watch before opening so no write between the two goes unnoticed.
  WatchHub& hub = WatchHub::Get();
  int w = hub.Add(path_, kFileEvents, waiter_.get());
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (w >= 0) hub.Remove(w, waiter_.get());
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
  if (file_watch_ >= 0) WatchHub::Get().Remove(file_watch_, waiter_.get());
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

// Waits until a watch saw a change (or Stop()); false once stopped.
bool FileFollower::WaitForEvents() {
  std::unique_lock lock(waiter_->mu);
  waiter_->cv.wait(lock, [&] { return waiter_->changed || waiter_->stopped; });
  waiter_->changed = false;
  return !waiter_->stopped;
}

std::optional<std::string> FileFollower::Next() {
  std::string line;
  for (;;) {
    if (Stopped()) return std::nullopt;
    if (TakeLine(&line)) return line;
    if (ReadMore()) continue;
    CheckReplacedOrTruncated();
    if (TakeLine(&line)) return line;
    if (ReadMore()) continue;
    if (!WaitForEvents()) return std::nullopt;
  }
}

}  // namespace util

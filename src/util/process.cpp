#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "util/text.h"

extern char** environ;

namespace util {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  void Reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

std::string StatusText(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? std::string() : "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* name = sig == SIGKILL ? "killed" : strsignal(sig);
    return std::string("signal: ") + (name ? name : std::to_string(sig).c_str());
  }
  return "unknown wait status " + std::to_string(status);
}

// Whether an entry of the server's environment is handed to programs: only what locates
// programs and files and sets language and time. The rest stays with the server: secrets
// given to it as ${VAR} in its configuration live in its environment.
bool Inherited(std::string_view entry) {
  std::string_view name = entry.substr(0, entry.find('='));
  return name == "PATH" || name == "HOME" || name == "LANG" || name == "TZ" || name == "TMPDIR" ||
         name.starts_with("LC_");
}

// The child's environment: the inherited entries, then `extra_env` ("NAME=value"), which
// replaces an inherited entry of the same name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra_env) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (!Inherited(entry)) continue;
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : extra_env) replaced |= std::string_view(x).substr(0, x.find('=')) == name;
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return env;
}

// Starts argv with standard output and error on `out_fd` and standard input /dev/null, in
// a process group of its own (so a time limit can kill its children too). Returns the pid
// or -1 with *error set.
pid_t Spawn(const std::vector<std::string>& argv, int out_fd, bool search_path, std::string* error,
            const std::vector<std::string>& extra_env = {}) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 2);
  // Nothing of the server beyond 0-2 reaches the program: not the pooled API-server and
  // database connections, not the client sockets, not the listeners. glibc closes them in
  // the child with close_range, or by walking /proc/self/fd where the kernel lacks it.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_setpgroup(&attr, 0);
  // The server may ignore or block signals (SIGPIPE); the child starts with defaults.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_text = ChildEnvironment(extra_env);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  char** envp = env.data();
  pid_t pid = -1;
  int rc = search_path ? posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp)
                       : posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    *error = "fork/exec " + argv[0] + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

// The child's wait status, or nullopt with *error set when it cannot be had (the child
// was reaped elsewhere, or waitpid itself failed): that must not read as exit status 0.
std::optional<int> WaitPid(pid_t pid, std::string* error) {
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) break;
  }
  *error = std::string("wait: ") + ErrnoText(errno);
  return std::nullopt;
}

// Waits for the child until `deadline` (none when nullopt); kills its process group when
// the deadline passes and sets *killed. Returns the wait status, as WaitPid.
std::optional<int> WaitUntil(pid_t pid, std::optional<Clock::time_point> deadline,
                             std::string* error, bool* killed = nullptr) {
  if (deadline) {
    Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        kill(-pid, SIGKILL);
        if (killed) *killed = true;
        break;
      }
      if (pidfd.fd >= 0) {
        pollfd p{pidfd.fd, POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (n > 0) break;
        if (n < 0 && errno != EINTR) break;
      } else {
        // Without pidfds (kernels before 5.3): look again every few milliseconds.
        int status = 0;
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) return status;
        if (got < 0 && errno != EINTR) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
      }
    }
  }
  return WaitPid(pid, error);
}

std::optional<Clock::time_point> DeadlineAfter(std::chrono::milliseconds time_limit) {
  if (time_limit.count() <= 0) return std::nullopt;
  return Clock::now() + time_limit;
}

}  // namespace

std::string RunShellAppendingToLog(const std::string& command, const std::string& log_path,
                                   std::chrono::milliseconds time_limit) {
  Fd log;
  if (!log_path.empty()) {
    // Deployment output names hosts and may echo secrets: for the server's user only,
    // also when an older log was made readable by others.
    log.fd = open(log_path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (log.fd >= 0) {
      struct stat st {};
      if (fstat(log.fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
        fchmod(log.fd, st.st_mode & 0700);
      }
    }
  }
  if (log.fd < 0) log.fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::string error;
  pid_t pid = Spawn({"/bin/bash", "-c", command}, log.fd, false, &error);
  if (pid < 0) return error;
  log.Reset();  // the child holds its own copies
  std::optional<int> status = WaitUntil(pid, DeadlineAfter(time_limit), &error);
  return status ? StatusText(*status) : error;
}

CaptureResult RunCapturingOutput(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds time_limit, size_t max_output,
                                 const std::vector<std::string>& extra_env) {
  CaptureResult r;
  if (argv.empty()) {
    r.error = "exec: no command";
    return r;
  }
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    r.error = std::string("pipe: ") + std::strerror(errno);
    return r;
  }
  Fd rd(p[0]), wr(p[1]);
  pid_t pid = Spawn(argv, wr.fd, true, &r.error, extra_env);
  if (pid < 0) return r;
  wr.Reset();
  auto deadline = Clock::now() + time_limit;
  bool killed = false;
  char buf[8192];
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd pf{rd.fd, POLLIN, 0};
    int n = poll(&pf, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) continue;
    ssize_t got = read(rd.fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size_t room = max_output - std::min(max_output, r.output.size());
    r.output.append(buf, std::min(room, static_cast<size_t>(got)));
  }
  // A child that closed its output may still run: the time limit holds until it ends.
  std::optional<int> status =
      killed ? WaitPid(pid, &r.error) : WaitUntil(pid, deadline, &r.error, &killed);
  if (!status) return r;
  r.exit_code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  r.error = StatusText(*status);
  if (killed && r.error.empty()) r.error = "signal: killed";
  return r;
}

void BackgroundRuns::Start(std::function<void()> fn) {
  runs_.Start([fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
      // A run reports through its own records; nothing to do here.
    }
  });
}

BackgroundRuns& ClusterRuns() {
  static BackgroundRuns runs;
  return runs;
}

}  // namespace util

/*
 * Runs an exec credential plugin as a child process and turns its JSON answer into a cached
 * ExecCredential. Get() returns the cached credential while it is valid; otherwise Run() builds
 * the arguments and environment, RunProcess() spawns the plugin and collects its output under a
 * deadline, and Run() checks the answer field by field. The mutex guards the cache and the run
 * counter, and is held for the whole plugin run. OnUnauthorized() uses the run number in a
 * credential to drop only the one that was refused.
 */
#include "kube/exec_credential.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "json/value.h"
#include "json/writer.h"
#include "util/text.h"

extern char** environ;

namespace kube {

std::string EncodeBase64ForExec(std::string_view pem);  // config.cpp

namespace {

constexpr size_t kMaxPluginOutput = size_t{1} << 20;

struct RunResult {
  // Stays -1 when the plugin ends by a signal, so Run() treats that as a failure as well.
  int exit_code = -1;
  bool timed_out = false;
  std::string out, err;
};

// Owns one descriptor and cannot be copied, so it is closed once. If a later step in RunProcess()
// throws, the pipe ends opened before it are closed on the way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Runs `argv` with `env`, stdin from /dev/null, collecting stdout and stderr (each capped)
// until it exits or the deadline passes (then it is killed). Throws ConfigError when it
// cannot be started; `not_found` is set for a missing executable.
RunResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     std::chrono::milliseconds timeout, bool* not_found) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these ends out of children that other threads start meanwhile; the copies
  // made by dup2 below do not carry the flag, so the plugin keeps its stdout and stderr.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0)
    throw ConfigError("exec: pipe: " + std::string(strerror(errno)));
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw ConfigError("exec: pipe: " + std::string(strerror(errno)));
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&fa, err_w.get(), 2);
  // The plugin gets no descriptor of the server's (API server sockets, database links).
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  // An ignored signal stays ignored across exec; resetting SIGPIPE gives the plugin the default
  // behaviour whatever this process has set.
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the plugin's own pid, which is what lets kill(-pid)
  // below reach the plugin's children as well.
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<char*> cargv, cenv;
  // These are pointers into the caller's strings, not copies; argv and env must stay unchanged
  // until the spawn returns.
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  pid_t pid = -1;
  // A name with a slash is used as a path; a bare name is searched for in PATH. The error is the
  // return value, not errno.
  int rc = argv[0].find('/') != std::string::npos
               ? posix_spawn(&pid, argv[0].c_str(), &fa, &attr, cargv.data(), cenv.data())
               : posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (rc == ENOENT || rc == EACCES) {
      *not_found = true;
      return {};
    }
    throw ConfigError(fmt::format("exec: {}: {}", argv[0], strerror(rc)));
  }
  // Our copies of the write ends must go, or read() would never report the end of output and each
  // run would last until the deadline.
  out_w.Close();
  err_w.Close();

  RunResult res;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool out_open = true, err_open = true;
  char buf[8192];
  while (out_open || err_open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remaining time is cut to whole milliseconds, so less than one left already counts as
    // timed out.
    if (left.count() <= 0) {
      res.timed_out = true;
      break;
    }
    pollfd fds[2];
    int n = 0;
    if (out_open) fds[n++] = {out_r.get(), POLLIN, 0};
    if (err_open) fds[n++] = {err_r.get(), POLLIN, 0};
    int pr = ::poll(fds, n, static_cast<int>(left.count()));
    if (pr < 0 && errno == EINTR) continue;
    // A poll that times out just loops back; the deadline check at the top then ends the run.
    if (pr <= 0) continue;
    for (int i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // Once one stream has closed, the other moves to slot 0, so the descriptor and not the index
      // tells which one this is.
      bool is_out = fds[i].fd == out_r.get();
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got <= 0) {
        (is_out ? out_open : err_open) = false;
        continue;
      }
      std::string& dst = is_out ? res.out : res.err;
      // Past the cap, output is still read but dropped, so a talkative plugin does not block on a
      // full pipe. The size is tested before appending, so the text can exceed the cap by less
      // than one buffer.
      if (dst.size() < kMaxPluginOutput) dst.append(buf, static_cast<size_t>(got));
    }
  }
  if (res.timed_out) ::kill(-pid, SIGKILL), ::kill(pid, SIGKILL);
  int status = 0;
  // Reaps the child, also after a kill, so that no zombie remains; an interrupted wait is retried.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) res.exit_code = WEXITSTATUS(status);
  return res;
}

// RFC 3339 ("2025-01-01T10:00:00Z", "...T10:00:00.5+02:00").
std::optional<std::chrono::system_clock::time_point> ParseRFC3339(const std::string& s) {
  std::tm tm{};
  const char* p = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (!p) return std::nullopt;
  // Fractions of a second are skipped, so "10:00:00.5" is taken as 10:00:00 and the credential
  // expires slightly early rather than late.
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p;
  }
  long offset = 0;
  if (*p == 'Z' || *p == 'z') {
    ++p;
  } else if (*p == '+' || *p == '-') {
    int hh = 0, mm = 0;
    if (std::sscanf(p + 1, "%2d:%2d", &hh, &mm) != 2) return std::nullopt;
    // The offset is subtracted from the time read as UTC: 10:00:00+02:00 has offset 7200 and
    // becomes 08:00:00 UTC.
    offset = (hh * 3600L + mm * 60L) * (*p == '-' ? -1 : 1);
    p += 6;
  } else {
    return std::nullopt;
  }
  if (*p) return std::nullopt;
  time_t t = timegm(&tm) - offset;
  // system_clock counts nanoseconds and ends in 2262; later expiries mean "never".
  constexpr time_t kLatest = 9'000'000'000;
  if (t > kLatest) return std::chrono::system_clock::time_point::max();
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace

ExecAuthenticator::ExecAuthenticator(ExecConfig exec, const Config& cluster)
    : exec_(std::move(exec)),
      server_(cluster.host),
      tls_server_name_(cluster.tls_server_name),
      ca_pem_(cluster.ca_pem),
      insecure_(cluster.insecure) {}

std::string ExecAuthenticator::ExecInfo() const {
  json::Writer w;
  w.BeginObject();
  w.Field("kind", "ExecCredential");
  w.Field("apiVersion", exec_.api_version);
  w.Key("spec");
  w.BeginObject();
  if (exec_.provide_cluster_info) {
    w.Key("cluster");
    w.BeginObject();
    w.Field("server", server_);
    if (!tls_server_name_.empty()) w.Field("tls-server-name", tls_server_name_);
    if (insecure_) w.Field("insecure-skip-tls-verify", true);
    if (!ca_pem_.empty()) w.Field("certificate-authority-data", EncodeBase64ForExec(ca_pem_));
    if (!exec_.cluster_config_json.empty()) {
      w.Key("config");
      // Inserted as it stands, without quoting, so the stored text must already be valid JSON.
      w.Raw(exec_.cluster_config_json);
    }
    w.EndObject();
  }
  // Matches how the plugin is run: its stdin is /dev/null, so it cannot prompt there.
  w.Field("interactive", false);
  w.EndObject();
  w.EndObject();
  return w.Take();
}

ExecCredential ExecAuthenticator::Run() const {
  if (exec_.interactive_mode == "Always") {
    throw ConfigError(
        "getting credentials: exec plugin cannot support interactive mode: standard input is "
        "not a terminal");
  }
  std::vector<std::string> argv{exec_.command};
  argv.insert(argv.end(), exec_.args.begin(), exec_.args.end());
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  // Replaces the first entry for k or appends a new one. The "=" in the prefix keeps "PATH" from
  // matching "PATHEXT=...".
  auto set_env = [&env](const std::string& k, const std::string& v) {
    std::string prefix = k + "=";
    for (auto& e : env) {
      if (e.rfind(prefix, 0) == 0) {
        e = prefix + v;
        return;
      }
    }
    env.push_back(prefix + v);
  };
  for (const auto& [k, v] : exec_.env) set_env(k, v);
  // Set last, so neither an inherited value nor one from exec_.env can replace it.
  set_env("KUBERNETES_EXEC_INFO", ExecInfo());

  bool not_found = false;
  RunResult r = RunProcess(argv, env, exec_.timeout, &not_found);
  if (not_found) {
    std::string msg =
        fmt::format("getting credentials: exec: executable {} not found", exec_.command);
    if (!exec_.install_hint.empty()) msg += "\n\n" + exec_.install_hint;
    throw ConfigError(msg);
  }
  if (r.timed_out) {
    throw ConfigError(fmt::format("getting credentials: exec: executable {} timed out after {}s",
                                  exec_.command, exec_.timeout.count() / 1000.0));
  }
  if (r.exit_code != 0) {
    std::string msg =
        fmt::format("getting credentials: exec: executable {} failed with exit code {}",
                    exec_.command, r.exit_code);
    std::string_view err = util::TrimSpace(r.err);
    // Only the first 2048 bytes of the trimmed stderr go into the message.
    if (!err.empty()) msg += ": " + std::string(err.substr(0, 2048));
    throw ConfigError(msg);
  }
  json::Value v;
  try {
    v = json::Parse(r.out);
  } catch (const json::ParseError& e) {
    throw ConfigError(fmt::format("getting credentials: decoding stdout: {}", e.what()));
  }
  std::string got_version = v.GetString("apiVersion");
  // The version must equal the configured one exactly; a v1beta1 answer to a v1 configuration is
  // refused.
  if (got_version != exec_.api_version) {
    throw ConfigError(fmt::format(
        "getting credentials: exec plugin is configured to use API version {}, plugin returned "
        "version {}",
        exec_.api_version, got_version));
  }
  if (v.GetString("kind") != "ExecCredential") {
    throw ConfigError(fmt::format("getting credentials: decoding stdout: unexpected kind \"{}\"",
                                  v.GetString("kind")));
  }
  const json::Value* status = v.Find("status");
  if (!status || !status->is_object()) {
    throw ConfigError("getting credentials: exec plugin didn't return a status field");
  }
  ExecCredential c;
  c.token = status->GetString("token");
  c.cert_pem = status->GetString("clientCertificateData");
  c.key_pem = status->GetString("clientKeyData");
  if (c.token.empty() && c.cert_pem.empty() && c.key_pem.empty()) {
    throw ConfigError("getting credentials: exec plugin didn't return a token or cert/key pair");
  }
  // True when exactly one of the two is empty. A token alone passes, and so does a token together
  // with a full pair.
  if (c.cert_pem.empty() != c.key_pem.empty()) {
    throw ConfigError(
        "getting credentials: exec plugin returned only certificate or key, not both");
  }
  std::string exp = status->GetString("expirationTimestamp");
  if (!exp.empty()) {
    c.expiry = ParseRFC3339(exp);
    // An unreadable timestamp is an error, because an empty expiry would mean that the credential
    // never expires.
    if (!c.expiry) {
      throw ConfigError(fmt::format(
          "getting credentials: decoding stdout: invalid expirationTimestamp \"{}\"", exp));
    }
  }
  return c;
}

ExecCredential ExecAuthenticator::Get() {
  // One lock around the run: concurrent callers wait for the one plugin run.
  std::lock_guard<std::mutex> lock(mu_);
  // A credential without an expiry stays until OnUnauthorized() drops it; one that expires at this
  // very moment is already stale.
  if (cached_ && (!cached_->expiry || *cached_->expiry > std::chrono::system_clock::now())) {
    return *cached_;
  }
  // If this throws, neither the cache nor the counter has changed, and the next call tries the
  // plugin again.
  ExecCredential c = Run();
  c.generation = ++generation_;
  cached_ = c;
  return c;
}

void ExecAuthenticator::OnUnauthorized(const ExecCredential& used) {
  std::lock_guard<std::mutex> lock(mu_);
  // Suppose two requests used generation 3 and both got a 401. The first call drops it and the
  // next Get() stores generation 4; the second call still carries 3, so the new credential is
  // kept.
  if (cached_ && cached_->generation == used.generation) cached_.reset();
}

}  // namespace kube

/*
 * Runs a pod's exec request as a local process and carries its streams over a WebSocket.
 * RegisterExec adds the route; Exec checks the request against the stored pod and answers errors
 * as plain HTTP, which is possible only before the upgrade. Session then accepts the WebSocket,
 * spawns the process and runs Input and Output side by side. When the process ends, Output sends
 * the status and closes, which ends Input's read; when the client goes, Input closes the
 * descriptors, which ends Output's. The session's flags are plain bools because its coroutines
 * share one strand.
 */
#include "exec.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <memory>
#include <set>
#include <sstream>

#include "api.h"
#include "json.h"
#include "pki.h"

namespace ksim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using Ws = websocket::stream<TlsStream&>;

constexpr const char* kV5 = "v5.channel.k8s.io";
constexpr const char* kV4 = "v4.channel.k8s.io";
constexpr const char* kShellsAnnotation = "kubesim/exec-shells";
// The first byte of each message names its channel and the payload follows. On kClose the
// payload's first byte is the channel to close: 255, 0 closes stdin.
constexpr unsigned char kStdin = 0, kStdout = 1, kStderr = 2, kError = 3, kResize = 4, kClose = 255;

// Trims blanks and drops empty pieces: "a, ,b" gives "a" and "b".
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) {
    size_t a = cur.find_first_not_of(" \t"), b = cur.find_last_not_of(" \t");
    if (a != std::string::npos) out.push_back(cur.substr(a, b - a + 1));
  }
  return out;
}

// The shells a container of the pod has.
std::set<std::string> ShellsOf(const Json& pod, const std::string& container) {
  // Used when the annotation has no entry for the container. "web=bash,sh;db=" gives web two
  // shells and db none, so exec into db fails.
  std::set<std::string> shells = {"bash", "sh"};
  const Json* ann = pod.At("metadata.annotations");
  const Json* v = ann ? ann->Find(kShellsAnnotation) : nullptr;
  if (!v || !v->IsString()) return shells;
  for (const std::string& entry : Split(v->str(), ';')) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos || entry.substr(0, eq) != container) continue;
    auto list = Split(entry.substr(eq + 1), ',');
    return {list.begin(), list.end()};
  }
  return shells;
}

// A local process with its descriptors (the pty master, or the three pipes).
struct Process {
  pid_t pid = -1;
  int master = -1;                  // tty
  int in = -1, out = -1, err = -1;  // pipes
};

// Starts argv in a new session; returns pid -1 and *error on failure. Only
// async-signal-safe calls run in the child, as the simulator has threads.
Process Spawn(const std::vector<std::string>& argv, bool tty, const std::string& pod,
              std::string* error) {
  // HOME is "/" (no dotfiles there): a container does not see the host's ~/.bashrc, whose
  // start-up hooks (a version manager's rehash behind a lock, say) can stall a shell.
  std::vector<std::string> env_s = {
      "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/",
      "HOSTNAME=" + pod, "LANG=C.UTF-8"};
  if (tty) env_s.push_back("TERM=xterm");
  // Built before the fork because the child must not allocate. The pointers lead into `argv` and
  // `env_s`, and the closing null is what execvpe stops at.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env_s) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  Process p;
  int slave = -1;
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (tty) {
    winsize ws{24, 80, 0, 0};
    if (openpty(&p.master, &slave, nullptr, nullptr, &ws) != 0) {
      *error = std::string("openpty: ") + strerror(errno);
      return p;
    }
    fcntl(p.master, F_SETFD, FD_CLOEXEC);
  } else if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
             pipe2(err_pipe, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + strerror(errno);
    // The pipes are opened in order, so a failure leaves -1 in those not reached.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      if (fd >= 0) close(fd);
    }
    return p;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Blocked and ignored signals survive exec, so both are reset; otherwise a shell could start
    // deaf to a hang-up.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) signal(sig, SIG_DFL);
    // Makes the child leader of a new session and process group: the terminal can be attached to
    // it, and kill(-pid) reaches its children too.
    setsid();
    if (tty) {
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
    } else {
      dup2(in_pipe[0], 0);
      dup2(out_pipe[1], 1);
      dup2(err_pipe[1], 2);
    }
    // Closes the descriptors left after dup2. A copy of stdin's write end kept by the child would
    // stop it from ever seeing end of file.
    close_range(3, ~0U, 0);
    if (chdir("/") != 0) _exit(126);
    execvpe(args[0], args.data(), envp.data());
    // A failed exec reaches the client as exit code 127 through Output, the code shells use for a
    // command not found.
    _exit(127);
  }
  // Saved now, as the close calls below may overwrite errno.
  int fork_errno = errno;
  // The child's ends are closed here; while the parent held a write end, reading the output would
  // never reach end of file. This runs after a failed fork too, leaving only the parent's ends to
  // close.
  if (tty) {
    close(slave);
  } else {
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    p.in = in_pipe[1];
    p.out = out_pipe[0];
    p.err = err_pipe[0];
  }
  if (pid < 0) {
    *error = std::string("fork: ") + strerror(fork_errno);
    for (int fd : {p.master, p.in, p.out, p.err}) {
      if (fd >= 0) close(fd);
    }
    return Process{};
  }
  p.pid = pid;
  return p;
}

// A plain HTTP answer with a Status body, before any upgrade.
asio::awaitable<void> Refuse(TlsStream& stream, const HttpRequest& req, const ApiError& e) {
  Response r = StatusResponse(e);
  http::response<http::string_body> out{static_cast<http::status>(r.status), req.version()};
  out.set(http::field::content_type, r.content_type);
  out.keep_alive(false);
  out.body() = r.body;
  out.prepare_payload();
  beast::get_lowest_layer(stream).expires_after(30s);
  co_await http::async_write(stream, out, asio::use_awaitable);
}

// One exec session, run on a strand of its own: the WebSocket, the process and the pumps
// between them.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // `stream` is held by reference and must outlive the session. A terminal merges both outputs, so
  // stderr is off with `tty`.
  Session(TlsStream& stream, asio::strand<asio::any_io_executor> strand, bool v5,
          std::vector<std::string> argv, bool tty, bool want_stdin, bool want_stdout,
          bool want_stderr, std::string pod, std::set<std::string> shells)
      : ws_(stream),
        strand_(strand),
        gate_(strand),
        v5_(v5),
        argv_(std::move(argv)),
        tty_(tty),
        stdin_(want_stdin),
        stdout_(want_stdout),
        stderr_(want_stderr && !tty),
        pod_(std::move(pod)),
        shells_(std::move(shells)) {}

  asio::awaitable<void> Run(HttpRequest req) {
    std::string proto = v5_ ? kV5 : kV4;
    // These options shape the handshake reply and the reads after it, so they are set before
    // async_accept.
    ws_.set_option(websocket::stream_base::decorator([proto](websocket::response_type& res) {
      res.set(http::field::sec_websocket_protocol, proto);
    }));
    // 30 s for the handshake and 60 s idle, with pings that keep a quiet but living session open.
    ws_.set_option(websocket::stream_base::timeout{30s, 60s, true});
    ws_.read_message_max(1 << 20);
    ws_.binary(true);
    co_await ws_.async_accept(req, asio::use_awaitable);
    // The first message: empty, on the lowest output channel asked for.
    co_await Send(stdout_ ? kStdout : stderr_ ? kStderr : kError, "");

    // Without a slash rfind gives npos and npos + 1 is 0, so "sh" stays whole; "/bin/sh" becomes
    // "sh".
    std::string program = argv_[0].substr(argv_[0].rfind('/') + 1);
    // Only the container's listed shells are started. Other commands get a runtime error on the
    // error channel, as the upgrade is already done.
    if (!shells_.count(program)) {
      co_await Finish(ExecInternalErrorJson(
          "error executing command in container: failed to exec in container: failed to "
          "start exec \"" +
          RandomToken(32) +
          "\": OCI runtime exec failed: exec failed: unable "
          "to start container process: exec: \"" +
          argv_[0] + "\": executable file not found in $PATH: unknown"));
      co_return;
    }
    std::string err;
    proc_ = Spawn(argv_, tty_, pod_, &err);
    if (proc_.pid < 0) {
      co_await Finish(ExecInternalErrorJson("error executing command in container: " + err));
      co_return;
    }
    if (tty_) {
      master_ = std::make_unique<asio::posix::stream_descriptor>(strand_, proc_.master);
    } else {
      in_ = std::make_unique<asio::posix::stream_descriptor>(strand_, proc_.in);
      out_ = std::make_unique<asio::posix::stream_descriptor>(strand_, proc_.out);
      err_ = std::make_unique<asio::posix::stream_descriptor>(strand_, proc_.err);
    }
    // Waits for both, so Run does not return while either coroutine still uses the session's
    // members.
    co_await (Input() && Output());
  }

 private:
  // One message on a channel; writes are one at a time (the gate), as the stream allows.
  asio::awaitable<bool> Send(unsigned char channel, std::string_view data) {
    // The timer never expires; it serves as a condition variable that the cancel below wakes. The
    // flag is tested again after each wake, as another sender may have taken its turn.
    while (writing_) {
      gate_.expires_at(asio::steady_timer::time_point::max());
      co_await gate_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    writing_ = true;
    std::string msg(1, static_cast<char>(channel));
    msg.append(data);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(msg), asio::as_tuple(asio::use_awaitable));
    writing_ = false;
    gate_.cancel();
    co_return !ec;
  }

  // The status on the error channel, then the close handshake.
  asio::awaitable<void> Finish(const std::string& status) {
    if (co_await Send(kError, status)) {
      auto [ec] = co_await ws_.async_close(websocket::close_code::normal,
                                           asio::as_tuple(asio::use_awaitable));
      (void)ec;
    }
    closed_ = true;
  }

  // Client to process: stdin, resize and the v5 close signal.
  asio::awaitable<void> Input() {
    beast::flat_buffer buf;
    while (true) {
      buf.clear();
      auto [ec, n] = co_await ws_.async_read(buf, asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      std::string msg = beast::buffers_to_string(buf.data());
      if (msg.empty()) continue;
      auto channel = static_cast<unsigned char>(msg[0]);
      std::string_view data = std::string_view(msg).substr(1);
      if (channel == kStdin && stdin_) {
        co_await WriteStdin(data);
      } else if (channel == kResize && tty_) {
        Resize(data);
      } else if (channel == kClose && v5_ && !data.empty() &&
                 static_cast<unsigned char>(data[0]) == kStdin) {
        co_await CloseStdin();
      }
    }
    // The client has gone (or the session is over): hang the process up.
    closed_ = true;
    HangUp();
  }

  asio::awaitable<void> WriteStdin(std::string_view data) {
    asio::posix::stream_descriptor* d = tty_ ? master_.get() : in_.get();
    if (!d || !d->is_open() || stdin_closed_) co_return;
    // Awaited before the next message is read, so input keeps its order and a slow process holds
    // the client back.
    auto [ec, n] = co_await asio::async_write(*d, asio::buffer(data.data(), data.size()),
                                              asio::as_tuple(asio::use_awaitable));
    (void)ec;
    (void)n;
  }

  asio::awaitable<void> CloseStdin() {
    if (stdin_closed_) co_return;
    if (tty_) {
      // A terminal has no half-close: the line discipline's end-of-file character.
      co_await WriteStdin("\x04");
    } else if (in_) {
      beast::error_code ec;
      in_->close(ec);
    }
    // Set last, because WriteStdin refuses to write once it is true and the end-of-file character
    // must still go through.
    stdin_closed_ = true;
  }

  // A payload may hold several sizes in a row; each is applied in turn and `used` moves past it.
  // Text that does not parse ends the loop.
  void Resize(std::string_view data) {
    size_t pos = 0;
    std::string text(data);
    while (true) {
      size_t start = text.find_first_not_of(" \t\r\n", pos);
      if (start == std::string::npos) return;
      size_t used = 0;
      Json size;
      try {
        size = ParseJson(std::string_view(text).substr(start), &used);
      } catch (const JsonError&) {
        return;
      }
      pos = start + used;
      const Json* w = size.Find("Width");
      const Json* h = size.Find("Height");
      if (!w || !h || !master_) continue;
      // winsize takes rows first: Width 120 and Height 40 give {40, 120}.
      winsize ws{static_cast<unsigned short>(h->AsInt()), static_cast<unsigned short>(w->AsInt()),
                 0, 0};
      ioctl(master_->native_handle(), TIOCSWINSZ, &ws);
    }
  }

  // Process to client, then the exit status.
  asio::awaitable<void> Output() {
    // Reads to the end before reaping, so the status follows the last output. With pipes the end
    // comes only when all holders of the write side have closed it, background children included.
    if (tty_) {
      co_await Pump(*master_, kStdout);
    } else {
      co_await (Pump(*out_, kStdout) && Pump(*err_, kStderr));
    }
    int status = co_await Reap();
    // After a hang-up nobody is left to tell; reaping was still needed to avoid a zombie.
    if (closed_) co_return;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      co_await Finish(ExecSuccessJson());
    } else {
      // A signal death becomes 128 plus its number, so SIGKILL (9) gives 137.
      int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      co_await Finish(ExecExitJson(code));
    }
  }

  asio::awaitable<void> Pump(asio::posix::stream_descriptor& from, unsigned char channel) {
    char buf[8192];
    while (true) {
      auto [ec, n] =
          co_await from.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (ec || n == 0) break;  // a pty master reads EIO once the terminal has no process
      // Unwanted output is read and dropped; left unread, it would fill the pipe and block the
      // process.
      bool wanted = channel == kStdout ? stdout_ : stderr_;
      if (wanted && !closed_ && !co_await Send(channel, std::string_view(buf, n))) break;
    }
  }

  // Waits for the process; one that outlives its hang-up is killed.
  asio::awaitable<int> Reap() {
    // Polls with WNOHANG each 10 ms, as a blocking wait would hold up the strand.
    asio::steady_timer t(strand_);
    // max() stands for "not hung up": the difference below is then negative and never exceeds 2 s.
    auto hung_at = std::chrono::steady_clock::time_point::max();
    int status = 0;
    while (true) {
      pid_t r = waitpid(proc_.pid, &status, WNOHANG);
      if (r == proc_.pid || (r < 0 && errno != EINTR)) break;
      if (closed_ && hung_at == std::chrono::steady_clock::time_point::max()) {
        hung_at = std::chrono::steady_clock::now();
      }
      // The negative pid signals the whole process group, which setsid gave the child's number.
      if (std::chrono::steady_clock::now() - hung_at > 2s) kill(-proc_.pid, SIGKILL);
      t.expires_after(10ms);
      co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    beast::error_code ec;
    for (auto* d : {master_.get(), in_.get(), out_.get(), err_.get()}) {
      if (d) d->close(ec);
    }
    co_return status;
  }

  void HangUp() {
    // Guards the kill below: -0 would signal the simulator's own group, and a pid of -1 would turn
    // into process 1.
    if (proc_.pid <= 0) return;
    beast::error_code ec;
    // Closing the master hangs the terminal up (SIGHUP to its session); pipes end too.
    for (auto* d : {master_.get(), in_.get(), out_.get(), err_.get()}) {
      if (d) d->close(ec);
    }
    kill(-proc_.pid, SIGHUP);
  }

  Ws ws_;
  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer gate_;
  bool writing_ = false;
  // Set by Finish, or by Input when the read fails. From then on Pump stops sending, Output skips
  // the status and Reap starts counting to the kill.
  bool closed_ = false;
  bool stdin_closed_ = false;
  const bool v5_;
  const std::vector<std::string> argv_;
  const bool tty_, stdin_, stdout_, stderr_;
  const std::string pod_;
  const std::set<std::string> shells_;
  Process proc_;
  // Null until the process has started; then either `master_` or the other three are set, hence
  // the null checks above.
  std::unique_ptr<asio::posix::stream_descriptor> master_, in_, out_, err_;
};

bool Flag(const Request& r, const std::string& key) {
  std::string v = r.Query(key);
  return v == "true" || v == "1" || v == "True";
}

asio::awaitable<void> Exec(const Store& store, TlsStream& stream, HttpRequest req,
                           const Request& r) {
  // /api/v1/namespaces/{ns}/pods/{pod}/exec
  std::vector<std::string> seg = SplitPath(r.path);
  // The route's pattern fixes the places: api 0, v1 1, namespaces 2, the namespace 3, pods 4, the
  // pod 5.
  const std::string& ns = seg[3];
  const std::string& name = seg[5];
  std::optional<std::string> text = store.Fetch("", "pods", ns, name);
  if (!text) {
    co_await Refuse(stream, req, NotFoundError({"", "pods"}, name));
    co_return;
  }
  Json pod = ParseJson(*text);
  std::vector<std::string> containers;
  if (const Json* cs = pod.At("spec.containers"); cs && cs->IsArray()) {
    for (const Json& c : cs->items()) containers.push_back(c.GetString("name"));
  }
  std::string container = r.Query("container");
  if (container.empty()) {
    if (containers.size() != 1) {
      std::string list;
      for (const auto& c : containers) list += (list.empty() ? "" : " ") + c;
      co_await Refuse(stream, req,
                      BadRequest("a container name must be specified for pod " + name +
                                 ", choose one of: [" + list + "]"));
      co_return;
    }
    container = containers[0];
  } else if (std::find(containers.begin(), containers.end(), container) == containers.end()) {
    co_await Refuse(stream, req,
                    BadRequest("container " + container + " is not valid for pod " + name));
    co_return;
  }
  std::vector<std::string> argv;
  // Each argument is a parameter of its own: command=sh&command=-c&command=ls gives {"sh", "-c",
  // "ls"}.
  for (auto [it, end] = r.query.equal_range("command"); it != end; ++it) argv.push_back(it->second);
  bool in = Flag(r, "stdin"), out = Flag(r, "stdout"), err = Flag(r, "stderr"),
       tty = Flag(r, "tty");
  if (!in && !out && !err) {
    co_await Refuse(stream, req,
                    BadRequest("you must specify at least 1 of stdin, stdout, stderr"));
    co_return;
  }
  if (argv.empty() || argv[0].empty()) {
    co_await Refuse(stream, req,
                    BadRequest("you must specify at least one command for the container"));
    co_return;
  }
  // The protocols the client offers; v5 is preferred.
  std::set<std::string> offered;
  for (const auto& p : Split(std::string(req[http::field::sec_websocket_protocol]), ','))
    offered.insert(p);
  if (!offered.count(kV5) && !offered.count(kV4)) {
    co_await Refuse(stream, req,
                    BadRequest("unable to upgrade connection: no supported subprotocol offered "
                               "(want v5.channel.k8s.io or v4.channel.k8s.io)"));
    co_return;
  }
  auto strand = asio::make_strand(stream.get_executor());
  auto session = std::make_shared<Session>(stream, strand, offered.count(kV5) > 0, argv, tty, in,
                                           out, err, name, ShellsOf(pod, container));
  try {
    co_await asio::co_spawn(strand, session->Run(std::move(req)), asio::use_awaitable);
  } catch (const std::exception&) {
    // A client that breaks the handshake or goes away early: nothing more to do.
  }
}

}  // namespace

// `store` is captured by reference and must outlive the routes.
void RegisterExec(UpgradeRoutes& routes, const Store& store) {
  routes.Add("/api/v1/namespaces/*/pods/*/exec",
             [&store](TlsStream& stream, HttpRequest req, const Request& r) {
               return Exec(store, stream, std::move(req), r);
             });
}

}  // namespace ksim

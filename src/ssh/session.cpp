/*
 * Opens SSH connections with libssh2 and offers calls with timeouts on top of its non-blocking
 * mode. Connect works in a fixed order: key, cipher preferences, TCP, handshake, host key check,
 * login, channel and, if asked, a terminal. The Session it returns owns the socket, the libssh2
 * session and one channel through Impl. Later calls hold Impl's mutex for single libssh2 calls and
 * release it while waiting, so one thread can write while another waits for input. A setup step
 * that fails throws std::runtime_error, and Impl's destructor then releases what was opened so
 * far.
 */
#include "ssh/session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh2.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace ssh {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Connect derives one deadline from this for its steps from TCP to the terminal request, so a slow
// handshake leaves less time for the login. StartShell, Resize and RequestPty each start a fresh
// one.
constexpr auto kConnectTimeout = std::chrono::seconds(30);
// Shared by the channel close and the disconnect in ~Impl: a silent peer holds up the destructor
// for about two seconds in all, not per step.
constexpr auto kCloseTimeout = std::chrono::seconds(2);
// A reader waiting on the socket wakes at least this often: another thread's call may
// have pulled the awaited data into libssh2's buffers.
constexpr auto kWaitSlice = milliseconds(100);
constexpr size_t kMaxKeyFile = 64 * 1024;

// Terminal mode opcodes of the SSH connection protocol.
constexpr unsigned char kTtyOpEnd = 0;
constexpr unsigned char kEcho = 53;
constexpr unsigned char kTtyOpIspeed = 128;
constexpr unsigned char kTtyOpOspeed = 129;

void InitLibrary() {
  // libssh2_init works on global state and is not thread-safe, while connections may be opened
  // from several threads.
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

std::string LastError(LIBSSH2_SESSION* s) {
  char* msg = nullptr;
  int len = 0;
  // The final 0 leaves the text owned by the session, hence the copy. Once other threads can use
  // the session, the caller must hold its lock.
  libssh2_session_last_error(s, &msg, &len, 0);
  return msg ? std::string(msg, static_cast<size_t>(len)) : std::string("unknown error");
}

[[noreturn]] void Fail(const std::string& step, const std::string& detail) {
  throw std::runtime_error("ssh: " + step + ": " + detail);
}

// A mode is five bytes: the opcode, then the value as a big-endian 32-bit number. Speed 9600
// (0x2580) under opcode 128 becomes 80 00 00 25 80 in hex.
void AppendMode(std::string& out, unsigned char op, uint32_t v) {
  out.push_back(static_cast<char>(op));
  out.push_back(static_cast<char>((v >> 24) & 0xff));
  out.push_back(static_cast<char>((v >> 16) & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
  out.push_back(static_cast<char>(v & 0xff));
}

// Non-blocking TCP connect to host:port under the deadline; each resolved address is tried.
int ConnectTcp(const std::string& host, int port, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) Fail("dial tcp " + host + ":" + service, gai_strerror(rc));
  // Keeps the reason of the latest failed address; if none connects, that is the one reported.
  std::string last = "no address";
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = std::strerror(errno);
      continue;
    }
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      freeaddrinfo(res);
      return fd;
    }
    if (errno == EINPROGRESS) {
      for (;;) {
        // Computed anew each round, so an interrupted poll does not lengthen the wait. The
        // deadline is common to all addresses: one that hangs until the end leaves the next ones
        // no time to wait.
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
          last = "i/o timeout";
          break;
        }
        pollfd p{fd, POLLOUT, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          last = n == 0 ? "i/o timeout" : std::strerror(errno);
          break;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // A socket also becomes writable when its connect has failed, so the outcome has to be
        // read from SO_ERROR.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) {
          freeaddrinfo(res);
          return fd;
        }
        last = std::strerror(err);
        break;
      }
    } else {
      last = std::strerror(errno);
    }
    close(fd);
  }
  freeaddrinfo(res);
  Fail("dial tcp " + host + ":" + service, last);
}

// Translates the key type reported after the handshake into the bit a known_hosts lookup expects.
// The conditionals let this build with libssh2 headers that lack the newer types; such keys then
// map to UNKNOWN.
int KnownHostKeyType(int hostkey_type) {
  switch (hostkey_type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
      return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS:
      return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
#ifdef LIBSSH2_HOSTKEY_TYPE_ECDSA_256
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
      return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
      return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
      return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
#endif
#ifdef LIBSSH2_HOSTKEY_TYPE_ED25519
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
      return LIBSSH2_KNOWNHOST_KEY_ED25519;
#endif
    default:
      return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
  }
}

// The names libssh2 supports for `method`, comma-joined, in the caller's order.
std::string FilterSupported(LIBSSH2_SESSION* s, int method,
                            const std::vector<std::string>& wanted) {
  const char** algs = nullptr;
  // A negative count is an error: the loop adds nothing and the result is empty, which Connect
  // reports as no supported cipher.
  int n = libssh2_session_supported_algs(s, method, &algs);
  std::vector<std::string> known;
  for (int i = 0; i < n; ++i) known.emplace_back(algs[i]);
  if (algs) libssh2_free(s, algs);
  std::string out;
  for (const auto& w : wanted) {
    if (std::find(known.begin(), known.end(), w) == known.end()) continue;
    if (!out.empty()) out += ',';
    out += w;
  }
  return out;
}

std::string ReadKeyFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("read key file " + path, std::strerror(errno));
  // One byte more than the limit tells a full file from an oversized one: 65536 bytes pass, while
  // a 65537th byte makes the size check below fail.
  std::string data(kMaxKeyFile + 1, '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  // A file shorter than the buffer sets failbit and eofbit but not badbit, so only bad() is an
  // error here; gcount() gives the real length.
  if (in.bad()) Fail("read key file " + path, "read error");
  data.resize(static_cast<size_t>(in.gcount()));
  if (data.size() > kMaxKeyFile) Fail("read key file " + path, "file too large");
  return data;
}

}  // namespace

// The order is the order of preference, as FilterSupported keeps it. Connect uses this list when
// the options name no ciphers.
const std::vector<std::string>& DefaultCiphers() {
  // Counter and authenticated modes only: RC4, 3DES and CBC modes are broken or weak, and
  // a server that offers nothing better is refused rather than spoken to with them.
  static const std::vector<std::string> kCiphers = {"aes128-ctr",
                                                    "aes192-ctr",
                                                    "aes256-ctr",
                                                    "aes128-gcm@openssh.com",
                                                    "aes256-gcm@openssh.com",
                                                    "chacha20-poly1305@openssh.com"};
  return kCiphers;
}

// Three modes of five bytes each and the end opcode, 16 bytes in all. One speed serves both
// directions.
std::string TerminalModes(const TerminalModeOptions& opts) {
  std::string m;
  AppendMode(m, kEcho, opts.echo ? 1 : 0);
  AppendMode(m, kTtyOpIspeed, opts.speed);
  AppendMode(m, kTtyOpOspeed, opts.speed);
  m.push_back(static_cast<char>(kTtyOpEnd));
  return m;
}

// The state behind a Session. A libssh2 session, together with its channel, must not be entered by
// two threads at once, so calls made after Connect go through mu.
struct Session::Impl {
  int sock = -1;
  LIBSSH2_SESSION* session = nullptr;
  LIBSSH2_CHANNEL* channel = nullptr;
  // Guards the disconnect message, which needs an established transport; a failed TCP connect or
  // handshake leaves it false.
  bool handshaken = false;
  std::mutex mu;

  // Goes from the inside out: closing the channel and disconnecting still send over the socket, so
  // that is closed last. The handles are freed even if the peer does not answer by the deadline.
  // No lock is taken, so no other thread may still be using the session.
  ~Impl() {
    auto deadline = Clock::now() + kCloseTimeout;
    if (channel) {
      while (libssh2_channel_close(channel) == LIBSSH2_ERROR_EAGAIN && Wait(deadline)) {
      }
      libssh2_channel_free(channel);
    }
    if (session) {
      while (handshaken && libssh2_session_disconnect(session, "bye") == LIBSSH2_ERROR_EAGAIN &&
             Wait(deadline)) {
      }
      libssh2_session_free(session);
    }
    if (sock >= 0) close(sock);
  }

  // Waits (without the lock) until the socket is ready in the direction libssh2 is
  // blocked on, at most until `deadline` and at most one wait slice. False on timeout.
  bool Wait(Clock::time_point deadline) {
    auto now = Clock::now();
    if (now >= deadline) return false;
    // The cast rounds down, so 0.4 ms left would become a poll of 0 ms and a busy loop; the added
    // millisecond prevents that. With 5 s left, the slice cuts the wait to 100 ms.
    auto left = std::min<milliseconds>(
        std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1), kWaitSlice);
    short events = 0;
    int dir = session ? libssh2_session_block_directions(session) : 0;
    if (dir & LIBSSH2_SESSION_BLOCK_INBOUND) events |= POLLIN;
    if (dir & LIBSSH2_SESSION_BLOCK_OUTBOUND) events |= POLLOUT;
    // With no direction reported, waiting for input still gives poll something to wake on.
    if (events == 0) events = POLLIN;
    pollfd p{sock, events, 0};
    // The result is not needed: whether the socket is ready, the slice is over or a signal came,
    // the caller tries libssh2 again. True therefore means "try again", not "ready".
    poll(&p, 1, static_cast<int>(left.count()));
    return true;
  }

  // Runs `op` (a libssh2 call returning an int) until it no longer asks to be retried.
  template <typename Op>
  int Retry(Op op, Clock::time_point deadline) {
    // libssh2 expects a call that returned EAGAIN to be repeated with the same arguments, so what
    // `op` passes must not change between rounds. It runs under mu and must not lock it itself. It
    // runs at least once, even if the deadline has passed.
    for (;;) {
      int rc;
      {
        std::lock_guard<std::mutex> lock(mu);
        rc = op();
      }
      if (rc != LIBSSH2_ERROR_EAGAIN) return rc;
      // Callers look for this code to report "timeout", since the session's own last error knows
      // nothing of this deadline.
      if (!Wait(deadline)) return LIBSSH2_ERROR_TIMEOUT;
    }
  }

  // Takes mu, which is not recursive: call it only after the scope that locks a libssh2 call has
  // ended.
  std::string Error() {
    std::lock_guard<std::mutex> lock(mu);
    return LastError(session);
  }
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::~Session() = default;

// Runs one command and collects its output until end of file. SSH allows a single exec or shell
// request per channel, so a Session serves either one Exec or one StartShell. The timeout covers
// the whole run, not each read.
ExecResult Session::Exec(const std::string& command, milliseconds timeout, size_t max_output) {
  auto deadline = Clock::now() + timeout;
  Impl& im = *impl_;
  int rc = im.Retry(
      [&] {
        return libssh2_channel_process_startup(im.channel, "exec", 4, command.data(),
                                               static_cast<unsigned>(command.size()));
      },
      deadline);
  if (rc < 0) Fail("exec", rc == LIBSSH2_ERROR_TIMEOUT ? "timeout" : im.Error());
  ExecResult r;
  char buf[8192];
  for (;;) {
    long n =
        Read(buf, sizeof buf, std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
    if (n == 0) break;
    if (n < 0) Fail("exec", "timeout");
    // Output beyond max_output is read and dropped, so the command can run to its end without
    // blocking on a full window. With a limit of 10 and 8 bytes held, a read of 5 adds 2; later
    // reads add 0.
    size_t room = max_output - std::min(max_output, r.output.size());
    r.output.append(buf, std::min(room, static_cast<size_t>(n)));
  }
  // The exit status arrives as a message of its own, possibly after the output has ended, so the
  // close is awaited before the status is read. Failures of these two calls do not discard the
  // output.
  im.Retry([&] { return libssh2_channel_close(im.channel); }, deadline);
  im.Retry([&] { return libssh2_channel_wait_closed(im.channel); }, deadline);
  {
    std::lock_guard<std::mutex> lock(im.mu);
    r.exit_status = libssh2_channel_get_exit_status(im.channel);
  }
  return r;
}

void Session::StartShell() {
  Impl& im = *impl_;
  int rc =
      im.Retry([&] { return libssh2_channel_process_startup(im.channel, "shell", 5, nullptr, 0); },
               Clock::now() + kConnectTimeout);
  if (rc < 0) Fail("shell", rc == LIBSSH2_ERROR_TIMEOUT ? "timeout" : im.Error());
}

// Returns the number of bytes read, 0 at end of file and -1 on timeout; other errors throw. The
// first attempt comes before any wait, so a timeout of 0 still picks up data that is already
// there.
long Session::Read(char* buf, size_t len, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  Impl& im = *impl_;
  for (;;) {
    long n;
    {
      std::lock_guard<std::mutex> lock(im.mu);
      // The pseudo-terminal merges standard error into standard output; read both anyway.
      n = libssh2_channel_read_ex(im.channel, 0, buf, len);
      if (n == LIBSSH2_ERROR_EAGAIN) {
        // Tried only when standard output has nothing ready. Both streams land in the same buffer,
        // and the caller is not told which one the bytes came from.
        long e = libssh2_channel_read_ex(im.channel, SSH_EXTENDED_DATA_STDERR, buf, len);
        if (e != LIBSSH2_ERROR_EAGAIN) n = e;
      }
      if (n == LIBSSH2_ERROR_EAGAIN && libssh2_channel_eof(im.channel)) n = 0;
    }
    if (n >= 0) return n;
    if (n != LIBSSH2_ERROR_EAGAIN) Fail("read", im.Error());
    if (!im.Wait(deadline)) return -1;
  }
}

void Session::Write(std::string_view data, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  Impl& im = *impl_;
  // libssh2 may accept only part of the data: of 100 bytes it may take 60, and the next round
  // sends the other 40. After EAGAIN the view is unchanged, so the same call is repeated. The lock
  // is dropped between parts, so two simultaneous writers can interleave.
  while (!data.empty()) {
    long n;
    {
      std::lock_guard<std::mutex> lock(im.mu);
      n = libssh2_channel_write_ex(im.channel, 0, data.data(), data.size());
    }
    if (n == LIBSSH2_ERROR_EAGAIN) {
      if (!im.Wait(deadline)) Fail("write", "timeout");
      continue;
    }
    if (n < 0) Fail("write", im.Error());
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Width and height are in characters; the two zeros leave the pixel size unspecified.
void Session::Resize(int width, int height) {
  Impl& im = *impl_;
  int rc =
      im.Retry([&] { return libssh2_channel_request_pty_size_ex(im.channel, width, height, 0, 0); },
               Clock::now() + kConnectTimeout);
  if (rc < 0) Fail("window change", im.Error());
}

void Session::RequestPty(const std::string& term, int width, int height, const std::string& modes) {
  Impl& im = *impl_;
  int rc = im.Retry(
      [&] {
        return libssh2_channel_request_pty_ex(
            im.channel, term.data(), static_cast<unsigned>(term.size()), modes.data(),
            static_cast<unsigned>(modes.size()), width, height, 0, 0);
      },
      Clock::now() + kConnectTimeout);
  if (rc != 0) Fail("request pty", rc == LIBSSH2_ERROR_TIMEOUT ? "timeout" : im.Error());
}

bool Session::Eof() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Asks only about what libssh2 has already received and does not read the socket, so polling
  // this alone brings no news.
  return libssh2_channel_eof(impl_->channel) != 0;
}

std::unique_ptr<Session> Connect(const ConnectOptions& opts) {
  const std::string& user = opts.user;
  const std::string& password = opts.password;
  const std::string& host = opts.host;
  const int port = opts.port;
  const auto& ciphers = opts.ciphers;
  const std::string& known_hosts_file = opts.known_hosts_file;
  InitLibrary();
  auto deadline = Clock::now() + kConnectTimeout;
  // Read the key before any connection exists, so a bad path leaves nothing to close.
  std::string key_data = opts.key_data;
  if (key_data.empty() && !opts.key_file.empty()) key_data = ReadKeyFile(opts.key_file);
  // Naming a key file settles the method: if the file is empty, the login is still tried by key
  // and does not fall back to the password.
  const bool use_key = !key_data.empty() || !opts.key_file.empty();

  // From here on Impl owns each handle as soon as it is stored, so a Fail in a later step cleans
  // up by unwinding.
  auto im = std::make_unique<Session::Impl>();
  im->session = libssh2_session_init();
  if (!im->session) Fail("session", "cannot allocate");
  // Retry and the deadlines depend on this: in blocking mode libssh2 would wait inside the call,
  // with the lock held.
  libssh2_session_set_blocking(im->session, 0);

  const auto& wanted = ciphers.empty() ? DefaultCiphers() : ciphers;
  // Each direction negotiates its own cipher. Both preferences have to be set before the
  // handshake, which is where the choice is made.
  for (int method : {LIBSSH2_METHOD_CRYPT_CS, LIBSSH2_METHOD_CRYPT_SC}) {
    std::string list = FilterSupported(im->session, method, wanted);
    if (list.empty()) {
      std::string names;
      for (const auto& w : wanted) names += (names.empty() ? "" : ",") + w;
      Fail("ciphers", "none of the requested ciphers is supported (" + names + ")");
    }
    if (libssh2_session_method_pref(im->session, method, list.c_str()) != 0) {
      Fail("ciphers", LastError(im->session));
    }
  }

  im->sock = ConnectTcp(host, port, deadline);
  int rc = im->Retry([&] { return libssh2_session_handshake(im->session, im->sock); }, deadline);
  if (rc != 0) Fail("handshake", rc == LIBSSH2_ERROR_TIMEOUT ? "timeout" : im->Error());
  im->handshaken = true;

  // Host key: OpenSSH writes "[host]:port" for ports other than 22.
  {
    size_t key_len = 0;
    int key_type = 0;
    const char* key = libssh2_session_hostkey(im->session, &key_len, &key_type);
    if (!key) Fail("host key", LastError(im->session));
    // For example, host "db" stays "db" on port 22 and becomes "[db]:2222" on port 2222.
    std::string name = port == 22 ? host : "[" + host + "]:" + std::to_string(port);
    LIBSSH2_KNOWNHOSTS* kh = libssh2_knownhost_init(im->session);
    if (!kh) Fail("host key", LastError(im->session));
    if (!known_hosts_file.empty()) {
      // A missing or unreadable file leaves the list empty: every host is then unknown.
      libssh2_knownhost_readfile(kh, known_hosts_file.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    }
    // Checked before the login, so no password goes to a host whose key is not in the list. The
    // port is -1 because the name already carries it.
    int check = libssh2_knownhost_checkp(
        kh, name.c_str(), -1, key, key_len,
        LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | KnownHostKeyType(key_type),
        nullptr);
    // Freed before the results are judged, as Fail throws and nothing else owns this handle.
    libssh2_knownhost_free(kh);
    if (check == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) {
      Fail("host key verification failed", "the key of " + name + " does not match known_hosts");
    }
    // Covers both a host without an entry and a failed lookup: anything but a match ends the
    // connection.
    if (check != LIBSSH2_KNOWNHOST_CHECK_MATCH) {
      Fail("host key verification failed", name + " is not a known host");
    }
  }

  if (use_key) {
    // With a key, the password serves as the key's passphrase; an empty one means the key has
    // none.
    const char* phrase = password.empty() ? nullptr : password.c_str();
    rc = im->Retry(
        [&] {
          return libssh2_userauth_publickey_frommemory(im->session, user.data(), user.size(),
                                                       nullptr, 0, key_data.data(), key_data.size(),
                                                       phrase);
        },
        deadline);
  } else {
    rc = im->Retry(
        [&] {
          return libssh2_userauth_password_ex(im->session, user.data(),
                                              static_cast<unsigned>(user.size()), password.data(),
                                              static_cast<unsigned>(password.size()), nullptr);
        },
        deadline);
  }
  // Comes before the result check because Fail would skip it. It overwrites this local copy only,
  // not the key text in the caller's options.
  std::fill(key_data.begin(), key_data.end(), '\0');
  if (rc != 0) Fail("login as " + user, rc == LIBSSH2_ERROR_TIMEOUT ? "timeout" : im->Error());

  // Retry does not fit here, as this call returns a pointer and reports EAGAIN through the
  // session's last error. No lock is needed because no other thread has the session yet.
  for (;;) {
    im->channel = libssh2_channel_open_session(im->session);
    if (im->channel) break;
    if (libssh2_session_last_errno(im->session) != LIBSSH2_ERROR_EAGAIN)
      Fail("session", LastError(im->session));
    if (!im->Wait(deadline)) Fail("session", "timeout");
  }

  // Without a terminal the channel is handed over as opened, and RequestPty can still ask for one
  // before a command or shell starts.
  if (!opts.request_pty) return std::make_unique<Session>(std::move(im));
  const std::string modes = TerminalModes();
  rc = im->Retry(
      [&] {
        return libssh2_channel_request_pty_ex(im->channel, "xterm", 5, modes.data(),
                                              static_cast<unsigned>(modes.size()), 40, 80, 0, 0);
      },
      deadline);
  if (rc != 0) Fail("request pty", rc == LIBSSH2_ERROR_TIMEOUT ? "timeout" : im->Error());
  return std::make_unique<Session>(std::move(im));
}

// Fills ConnectOptions from separate arguments. Fields not set here, such as key_data and
// request_pty, keep the defaults of that type.
std::unique_ptr<Session> SshConnect(const std::string& user, const std::string& password,
                                    const std::string& host, const std::string& key_file, int port,
                                    const std::vector<std::string>& ciphers,
                                    const std::string& known_hosts_file) {
  ConnectOptions o;
  o.user = user;
  o.password = password;
  o.host = host;
  o.port = port;
  o.key_file = key_file;
  o.ciphers = ciphers;
  o.known_hosts_file = known_hosts_file;
  return Connect(o);
}

}  // namespace ssh

#include "web/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/log.h"
#include "util/text.h"
#include "web/connection.h"

namespace web {
namespace http = boost::beast::http;
namespace beast = boost::beast;
using Clock = Connection::Clock;

namespace {

// TCP keep-alive on accepted sockets: a peer that vanished without a word (power cut,
// dropped NAT entry) is noticed after about a minute of silence even where nothing is
// being written.
constexpr int kKeepAliveIdleSeconds = 30;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 3;

// A client past a cap gets its 503 and this long to read it before the socket is closed;
// at most this many such clients are held at once.
constexpr auto kRejectLinger = std::chrono::seconds(1);
constexpr size_t kMaxRejected = 64;

// Largest request head (request line and header fields); a longer one is answered 431 as
// soon as the limit is passed.
constexpr uint32_t kHeadLimit = 64 * 1024;

// A refused request's unread input is discarded for at most this long / this much before
// the socket closes, so the client can read the refusal instead of a reset.
constexpr auto kDrainTime = std::chrono::milliseconds(500);
constexpr size_t kDrainBytes = 256 * 1024;

// When accept fails for lack of descriptors the listening socket is left alone this long:
// new clients wait in the backlog instead of a worker spinning a core.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// Connections accepted in one go before the listening socket is handed back.
constexpr int kAcceptBatch = 64;

// Descriptors a connection at work may need at once (its socket, a pooled API-server
// connection, a database connection, a file or a child's pipes); a parked one needs one.
constexpr rlim_t kDescriptorsPerConnection = 4;
// Descriptors left for everything else (listener, logs, pools, the monitor's own).
constexpr rlim_t kReservedDescriptors = 64;

// A worker on one connection for this long while waiting for something (an API call, a
// database, a WebSocket) is taken to be blocked: another thread starts polling so the
// others are still served. One that was running or waiting for a core is not, unless its
// work lasts kBusyAfter: more threads than cores would only take turns, but light
// requests must not wait behind a long computation either.
constexpr auto kBlockedAfter = std::chrono::milliseconds(2);
constexpr auto kBusyAfter = std::chrono::milliseconds(50);
// A thread with nothing to do waits this long to be called before it ends.
constexpr auto kSpareLinger = std::chrono::seconds(30);
// A worker keeps at most this much read buffer between connections.
constexpr size_t kKeptBuffer = 16 * 1024;
// The first read of a connection taken to work (a request head fits in most cases).
constexpr size_t kFirstRead = 4096;

bool IsDisconnect(const beast::error_code& ec) {
  return ec == boost::asio::error::eof || ec == http::error::end_of_stream ||
         ec == boost::asio::error::timed_out || ec == boost::asio::error::connection_reset;
}

// Adapts web::Connection to Beast's synchronous stream concepts. Reads stop at the
// request's deadline.
struct SyncStream {
  Connection& conn;
  Clock::time_point deadline;
  std::chrono::milliseconds io_timeout;
  bool deadline_passed = false;

  using executor_type = void;

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, beast::error_code& ec) {
    ec = {};
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      auto until = std::min(deadline, Clock::now() + io_timeout);
      size_t got = 0;
      switch (conn.ReadSome(static_cast<char*>(b.data()), b.size(), until, &got)) {
        case Connection::Io::kOk:
          return got;
        case Connection::Io::kEof:
          ec = boost::asio::error::eof;
          return 0;
        case Connection::Io::kTimeout:
          deadline_passed = Clock::now() >= deadline;
          ec = boost::asio::error::timed_out;
          return 0;
        case Connection::Io::kError:
          ec = boost::asio::error::connection_reset;
          return 0;
      }
    }
    return 0;
  }
  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    beast::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers, beast::error_code& ec) {
    ec = {};
    size_t total = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::const_buffer b = *it;
      if (!conn.WriteAll(std::string_view(static_cast<const char*>(b.data()), b.size()),
                         io_timeout)) {
        ec = boost::asio::error::broken_pipe;
        return total;
      }
      total += b.size();
    }
    return total;
  }
  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers) {
    beast::error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
};

std::string SerializeResponse(const Response& resp, bool keep_alive, bool head) {
  auto reason = http::obsolete_reason(static_cast<http::status>(resp.status));
  size_t size = 160 + reason.size() + resp.content_type.size() + (head ? 0 : resp.body.size());
  for (const auto& [k, v] : resp.headers) size += k.size() + v.size() + 4;
  std::string out;
  out.reserve(size);
  out.append("HTTP/1.1 ").append(std::to_string(resp.status)).append(" ");
  out.append(reason.data(), reason.size()).append("\r\n");
  for (const auto& [k, v] : resp.headers) out.append(k).append(": ").append(v).append("\r\n");
  if (!resp.content_type.empty()) {
    out.append("Content-Type: ").append(resp.content_type).append("\r\n");
  }
  // No answer is ever sniffed into another type, and no page is framed by another site.
  out += "X-Content-Type-Options: nosniff\r\n";
  bool has_csp = std::any_of(resp.headers.begin(), resp.headers.end(), [](const auto& h) {
    return util::IEquals(h.first, "Content-Security-Policy");
  });
  if (!has_csp && resp.content_type.starts_with("text/html")) {
    out += "Content-Security-Policy: frame-ancestors 'self'\r\n";
  }
  out += "Server: binnacle\r\n";
  out.append("Content-Length: ").append(std::to_string(resp.body.size())).append("\r\n");
  if (!keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
  if (!head) out += resp.body;
  return out;
}

Response PlainResponse(int status, std::string body) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  return r;
}

// "1.2.3.4:80", "[::1]:80"; an IPv4 peer on a dual-stack socket shows as IPv4.
std::string FormatAddr(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = {0};
  int port = 0;
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    port = ntohs(in6->sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      ::inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], host, sizeof host);
      return std::string(host) + ":" + std::to_string(port);
    }
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  const auto* in4 = reinterpret_cast<const sockaddr_in*>(sa);
  ::inet_ntop(AF_INET, &in4->sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(in4->sin_port));
}

void SetSocketOptions(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  int idle = kKeepAliveIdleSeconds, interval = kKeepAliveIntervalSeconds, probes = kKeepAliveProbes;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// Binds and listens on one address; -1 with *error set on failure. The socket does not
// block: workers accept until it has nothing more.
int ListenOn(const sockaddr* sa, socklen_t len, bool dual_stack, std::string* error) {
  int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (sa->sa_family == AF_INET6) {
    int v6only = dual_stack ? 0 : 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  }
  if (::bind(fd, sa, len) < 0 || ::listen(fd, 512) < 0) {
    *error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Every connection holds a descriptor and one at work may hold a few more; the soft limit
// is raised to the hard one, and a limit that still leaves too few for MaxConnections is
// reported. Returns the limit (RLIM_INFINITY when there is none).
rlim_t RaiseDescriptorLimit(int max_connections) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return RLIM_INFINITY;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  rlim_t wanted = kDescriptorsPerConnection * static_cast<rlim_t>(std::max(max_connections, 0));
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < wanted) {
    LOG_WARN("the descriptor limit", static_cast<uint64_t>(lim.rlim_cur), "is below",
             static_cast<uint64_t>(wanted), "(four per connection of MaxConnections",
             max_connections, "); raise it (ulimit -n) or lower MaxConnections");
  }
  return lim.rlim_cur;
}

// The parked connections allowed when MaxIdleConnections is not set: the descriptors left
// once MaxConnections has its share, and never fewer than MaxConnections, so the server
// holds at least as many open connections as when each had a thread.
size_t AutomaticIdleCap(rlim_t limit, int max_connections) {
  constexpr size_t kUnlimited = size_t{1} << 20;
  size_t floor = static_cast<size_t>(std::max(max_connections, 1));
  if (limit == RLIM_INFINITY) return std::max(floor, kUnlimited);
  rlim_t taken = kReservedDescriptors +
                 kDescriptorsPerConnection * static_cast<rlim_t>(std::max(max_connections, 0));
  return std::max(floor, limit > taken ? static_cast<size_t>(limit - taken) : size_t{0});
}

// A connection is in the epoll set once, edge-triggered: an event says bytes have come
// since it was last read to the end, and parking a connection costs no system call.
constexpr uint32_t kConnectionEvents = EPOLLIN | EPOLLRDHUP | EPOLLET;

// Event ids that are no connection: a connection's id is its slot and a generation.
constexpr uint64_t kListenId = ~uint64_t{0};
constexpr uint64_t kStopId = ~uint64_t{0} - 1;
constexpr uint32_t kNoSlot = ~uint32_t{0};

int64_t NowTicks() { return Clock::now().time_since_epoch().count(); }

// The scheduler's state of one of our threads: 'R' running or waiting for a core, 'S' or
// 'D' waiting for something else, '?' when it cannot be read.
char ThreadState(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return '?';
  char buf[512];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return '?';
  buf[n] = '\0';
  // "tid (name) S ...": the name may hold anything, the state follows its last ')'.
  const char* end = std::strrchr(buf, ')');
  return end && end[1] == ' ' && end[2] ? end[2] : '?';
}

}  // namespace

struct Server::Impl {
  ServerOptions opts;
  Handler handler;
  int listen_fd = -1;
  std::string bound;  // "host:port" as bound
  int bound_port = 0;
  int epoll_fd = -1;
  int stop_fd = -1;   // readable once stopping: wakes every poller and the monitor
  int nudge_fd = -1;  // wakes the monitor
  std::atomic<bool> stopping{false};
  size_t max_idle = 0;
  int target_pollers = 2;

  std::mutex mu;

  // Open connections, each parked (in epoll, waiting for its next request; in `oldest`…
  // `newest` by the time it was parked, which is also the order of its idle deadline) or
  // at work on a worker.
  struct Slot {
    std::shared_ptr<Connection> conn;
    Clock::time_point idle_until;
    uint32_t gen = 0;
    uint32_t prev = kNoSlot, next = kNoSlot;
    bool parked = false;
    bool pending = false;     // an event came while at work: its worker looks again
    bool registered = false;  // in the epoll set
  };
  std::vector<Slot> slots;
  std::vector<uint32_t> free_slots;
  uint32_t oldest = kNoSlot, newest = kNoSlot;
  size_t parked = 0;
  int busy = 0;  // connections at work (MaxConnections counts these)

  // Threads. A worker polls (waits in epoll for a ready connection and serves it itself),
  // works (serves one connection until it parks or closes) or waits as a spare to be
  // called. `pollers` counts those polling or called to.
  struct Worker {
    std::thread thread;
    std::atomic<int64_t> job_since{0};  // Clock ticks; 0 when not at work
    std::atomic<pid_t> tid{0};
    bool done = false;
  };
  std::list<Worker> workers;
  std::atomic<int> pollers{0};
  int spares = 0;
  int calls = 0;  // spares called and not yet awake
  std::condition_variable spare_cv;
  std::atomic<bool> monitor_asleep{false};
  bool start_failing = false;  // monitor only

  // Clients past a cap, answered 503, waiting to be closed (the monitor drains them).
  struct Rejected {
    std::shared_ptr<Connection> conn;
    Clock::time_point close_at;
  };
  std::vector<Rejected> rejected;
  bool busy_cap_logged = false;
  bool idle_cap_logged = false;
  bool accept_failing = false;
  bool listen_paused = false;
  Clock::time_point listen_resume;

  // Slots, with `mu` held.
  uint64_t IdOf(uint32_t i) const { return (uint64_t{slots[i].gen} << 32) | i; }
  uint32_t NewSlot(std::shared_ptr<Connection> conn);
  void FreeSlot(uint32_t i, std::vector<std::shared_ptr<Connection>>* closing);
  void Link(uint32_t i);
  void Unlink(uint32_t i);

  void WorkerMain(Worker& w);
  void Dispatch(uint64_t id, beast::flat_buffer& buffer);
  void AcceptBatch();
  void Park(const std::shared_ptr<Connection>& conn);
  // How a connection's work ended: closed, parked, or parked only once its socket has
  // been read to the end (the last read filled the buffer it was given).
  enum class Outcome { kClose, kPark, kReadAgain };
  std::shared_ptr<Connection> Take(uint64_t id, bool* at_cap);
  bool Release(uint64_t id, Outcome outcome);
  Outcome Serve(const std::shared_ptr<Connection>& conn, beast::flat_buffer& buffer);
  void Deregister(Slot& slot);
  void Refuse(Connection& conn, const Response& resp, bool head = false);
  void AnswerTooLarge(Connection& conn);
  void Reject(std::shared_ptr<Connection> conn, const Response& resp);
  void RejectAtCap(std::shared_ptr<Connection> conn, bool idle_cap);
  void Nudge();

  // The monitor (Run's thread).
  bool StartWorker();
  void KeepPolling(Clock::time_point now, bool* young_jobs);
  void AnswerWithoutWorkers();
  void ExpireParked(Clock::time_point now);
  void DrainRejected(const std::vector<pollfd>& fds, size_t first);
  void ReapFinished();
};

uint32_t Server::Impl::NewSlot(std::shared_ptr<Connection> conn) {
  uint32_t i;
  if (!free_slots.empty()) {
    i = free_slots.back();
    free_slots.pop_back();
  } else {
    i = static_cast<uint32_t>(slots.size());
    slots.emplace_back();
  }
  slots[i].conn = std::move(conn);
  return i;
}

// The connection goes to `closing`, to be dropped (and closed) once `mu` is released.
void Server::Impl::FreeSlot(uint32_t i, std::vector<std::shared_ptr<Connection>>* closing) {
  Slot& s = slots[i];
  if (s.parked) Unlink(i);
  s.pending = s.registered = false;
  closing->push_back(std::move(s.conn));
  s.conn.reset();
  ++s.gen;  // an event still on its way for the old connection finds nothing
  free_slots.push_back(i);
}

void Server::Impl::Link(uint32_t i) {
  Slot& s = slots[i];
  s.idle_until = Clock::now() + opts.idle_timeout;
  s.parked = true;
  s.prev = newest;
  s.next = kNoSlot;
  if (newest != kNoSlot) slots[newest].next = i;
  newest = i;
  if (oldest == kNoSlot) oldest = i;
  ++parked;
}

void Server::Impl::Unlink(uint32_t i) {
  Slot& s = slots[i];
  if (s.prev != kNoSlot) slots[s.prev].next = s.next;
  if (s.next != kNoSlot) slots[s.next].prev = s.prev;
  if (oldest == i) oldest = s.next;
  if (newest == i) newest = s.prev;
  s.prev = s.next = kNoSlot;
  s.parked = false;
  --parked;
}

Server::Server(ServerOptions opts, Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(opts);
  impl_->handler = std::move(handler);
  impl_->target_pollers =
      static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 64u));
}

Server::~Server() {
  Stop();
  // Run joins every thread when it ends normally; those it left behind when an exception
  // ended it are joined here, as a joinable std::thread destroyed ends the process.
  for (auto& w : impl_->workers) {
    if (w.thread.joinable()) w.thread.join();
  }
  for (int fd : {impl_->listen_fd, impl_->epoll_fd, impl_->stop_fd, impl_->nudge_fd}) {
    if (fd >= 0) ::close(fd);
  }
}

void Server::Listen() {
  Impl& s = *impl_;
  rlim_t limit = RaiseDescriptorLimit(s.opts.max_connections);
  s.max_idle = s.opts.max_idle_connections > 0 ? static_cast<size_t>(s.opts.max_idle_connections)
                                               : AutomaticIdleCap(limit, s.opts.max_connections);
  rlim_t wanted =
      kReservedDescriptors + static_cast<rlim_t>(s.max_idle) +
      kDescriptorsPerConnection * static_cast<rlim_t>(std::max(s.opts.max_connections, 0));
  if (s.opts.max_idle_connections > 0 && limit != RLIM_INFINITY && limit < wanted) {
    LOG_WARN("the descriptor limit", static_cast<uint64_t>(limit), "is below",
             static_cast<uint64_t>(wanted), "(one per connection of MaxIdleConnections",
             s.opts.max_idle_connections, "and four per connection of MaxConnections",
             s.opts.max_connections, "); raise it (ulimit -n) or lower them");
  }
  std::string host = s.opts.addr;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string port = std::to_string(s.opts.port);
  std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
  std::string error;
  int fd = -1;
  if (host.empty()) {
    // All interfaces: one dual-stack socket, or IPv4 alone where IPv6 is off.
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_addr = in6addr_any;
    any6.sin6_port = htons(static_cast<uint16_t>(s.opts.port));
    fd = ListenOn(reinterpret_cast<sockaddr*>(&any6), sizeof any6, true, &error);
    if (fd < 0) {
      sockaddr_in any4{};
      any4.sin_family = AF_INET;
      any4.sin_addr.s_addr = htonl(INADDR_ANY);
      any4.sin_port = htons(static_cast<uint16_t>(s.opts.port));
      fd = ListenOn(reinterpret_cast<sockaddr*>(&any4), sizeof any4, false, &error);
    }
  } else {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0 || !res) {
      throw std::runtime_error("listen tcp " + where + ": lookup " + host + ": " +
                               (rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
    }
    const addrinfo* pick = res;
    for (const addrinfo* a = res; a; a = a->ai_next) {
      if (a->ai_family == AF_INET) {
        pick = a;
        break;
      }
    }
    fd = ListenOn(pick->ai_addr, pick->ai_addrlen, false, &error);
    ::freeaddrinfo(res);
  }
  if (fd < 0) throw std::runtime_error("listen tcp " + where + ": " + error);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  s.bound = FormatAddr(reinterpret_cast<sockaddr*>(&ss));
  s.bound_port = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                                : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  s.listen_fd = fd;
  s.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  s.stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  s.nudge_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.epoll_fd < 0 || s.stop_fd < 0 || s.nudge_fd < 0) {
    throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
  }
  // The stop event stays readable, so every poller sees it.
  epoll_event stop{};
  stop.events = EPOLLIN;
  stop.data.u64 = kStopId;
  epoll_event listen{};
  listen.events = EPOLLIN | EPOLLONESHOT;
  listen.data.u64 = kListenId;
  if (::epoll_ctl(s.epoll_fd, EPOLL_CTL_ADD, s.stop_fd, &stop) != 0 ||
      ::epoll_ctl(s.epoll_fd, EPOLL_CTL_ADD, s.listen_fd, &listen) != 0) {
    throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
  }
}

int Server::port() const { return impl_->bound_port; }
std::string Server::address() const { return impl_->bound; }

void Server::Impl::Nudge() {
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(nudge_fd, &one, sizeof one);
}

// The answer goes out without waiting (it fits any socket buffer); the socket then
// lingers briefly, its input drained by the monitor, so closing it does not reset the
// connection before the client has read the 503.
void Server::Impl::Reject(std::shared_ptr<Connection> conn, const Response& resp) {
  std::string answer = SerializeResponse(resp, false, false);
  [[maybe_unused]] ssize_t n =
      ::send(conn->fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(conn->fd, SHUT_WR);
  std::lock_guard lock(mu);
  if (rejected.size() >= kMaxRejected || stopping) return;  // closed as `conn` goes
  rejected.push_back({std::move(conn), Clock::now() + kRejectLinger});
  Nudge();
}

void Server::Impl::RejectAtCap(std::shared_ptr<Connection> conn, bool idle_cap) {
  {
    std::lock_guard lock(mu);
    bool& logged = idle_cap ? idle_cap_logged : busy_cap_logged;
    if (!logged) {
      if (idle_cap) {
        LOG_WARN("too many idle connections: MaxIdleConnections", max_idle,
                 "reached, further clients are answered 503");
      } else {
        LOG_WARN("too many connections: MaxConnections", opts.max_connections,
                 "reached, further clients are answered 503");
      }
      logged = true;
    }
  }
  Reject(std::move(conn), PlainResponse(503, "503 Service Unavailable: too many connections\n"));
}

// Accepts what waits in the backlog and parks it: a client has rarely sent its request by
// the time it is accepted, and a parked connection costs no thread while it has not.
void Server::Impl::AcceptBatch() {
  bool rearm = true;
  for (int i = 0; i < kAcceptBatch && !stopping; ++i) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int cfd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (cfd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        int err = errno;
        bool first;
        {
          std::lock_guard lock(mu);
          first = !accept_failing;
          accept_failing = true;
          listen_paused = true;
          listen_resume = Clock::now() + kAcceptBackoff;
        }
        if (first) LOG_ERROR("accept:", std::strerror(err), "- backing off");
        rearm = false;
        Nudge();
      }
      break;
    }
    SetSocketOptions(cfd);
    auto conn =
        std::make_shared<Connection>(cfd, FormatAddr(reinterpret_cast<const sockaddr*>(&peer)));
    bool over;
    {
      std::lock_guard lock(mu);
      accept_failing = false;
      over = parked >= max_idle;
      if (!over) idle_cap_logged = false;
    }
    if (over) {
      RejectAtCap(std::move(conn), true);
      continue;
    }
    Park(conn);
  }
  if (rearm && !stopping) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = kListenId;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listen_fd, &ev);
  }
}

// A new connection waits in epoll for its first request, without a thread.
void Server::Impl::Park(const std::shared_ptr<Connection>& conn) {
  uint64_t id;
  {
    std::lock_guard lock(mu);
    uint32_t i = NewSlot(conn);
    Link(i);
    slots[i].registered = true;
    id = IdOf(i);
  }
  epoll_event ev{};
  ev.events = kConnectionEvents;
  ev.data.u64 = id;
  if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, conn->fd, &ev) != 0) {
    LOG_ERROR("epoll:", std::strerror(errno));
    std::vector<std::shared_ptr<Connection>> closing;
    std::lock_guard lock(mu);
    uint32_t i = static_cast<uint32_t>(id);
    if (slots[i].gen == static_cast<uint32_t>(id >> 32)) FreeSlot(i, &closing);
  }
}

// Takes a connection out of the set while it is at work, so that its traffic (a WebSocket,
// a body being read) wakes no poller. With `mu` held.
void Server::Impl::Deregister(Slot& slot) {
  if (!slot.registered) return;
  ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, slot.conn->fd, nullptr);
  slot.registered = false;
}

// Bytes have come on connection `id`: a parked one goes to work unless MaxConnections are
// at work (*at_cap: it has left the table and is to be refused); nullptr when it has been
// closed meanwhile, or is at work already (its worker is told to look again).
std::shared_ptr<Connection> Server::Impl::Take(uint64_t id, bool* at_cap) {
  *at_cap = false;
  std::vector<std::shared_ptr<Connection>> closing;
  std::lock_guard lock(mu);
  uint32_t i = static_cast<uint32_t>(id);
  if (i >= slots.size() || slots[i].gen != static_cast<uint32_t>(id >> 32)) return nullptr;
  Slot& s = slots[i];
  if (!s.parked) {
    // A second event while at work: the connection is busy for long, and leaves the set
    // until it is parked again.
    if (s.pending) Deregister(s);
    s.pending = true;
    return nullptr;
  }
  if (stopping) {
    FreeSlot(i, &closing);
    return nullptr;
  }
  if (busy >= opts.max_connections) {
    *at_cap = true;
    Deregister(s);
    std::shared_ptr<Connection> conn = s.conn;
    FreeSlot(i, &closing);
    return conn;
  }
  busy_cap_logged = false;
  Unlink(i);
  ++busy;
  return s.conn;
}

// The work on connection `id` has ended: closed, or parked for its next request. True when
// the worker must look at it again first (bytes came meanwhile, or may be left unread).
bool Server::Impl::Release(uint64_t id, Outcome outcome) {
  std::vector<std::shared_ptr<Connection>> closing;
  std::lock_guard lock(mu);
  uint32_t i = static_cast<uint32_t>(id);
  Slot& s = slots[i];
  if (outcome == Outcome::kClose || stopping) {
    --busy;
    FreeSlot(i, &closing);
    return false;
  }
  if (s.pending || outcome == Outcome::kReadAgain) {
    s.pending = false;
    return true;
  }
  --busy;
  if (!s.registered) {
    // Back in the set; bytes already waiting raise an event at once.
    epoll_event ev{};
    ev.events = kConnectionEvents;
    ev.data.u64 = id;
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, s.conn->fd, &ev) != 0) {
      LOG_ERROR("epoll:", std::strerror(errno));
      FreeSlot(i, &closing);
      return false;
    }
    s.registered = true;
  }
  Link(i);
  return false;
}

void Server::Impl::Dispatch(uint64_t id, beast::flat_buffer& buffer) {
  if (id == kListenId) {
    AcceptBatch();
    return;
  }
  bool at_cap = false;
  std::shared_ptr<Connection> conn = Take(id, &at_cap);
  if (!conn) return;
  if (at_cap) {
    RejectAtCap(std::move(conn), false);
    return;
  }
  Outcome outcome;
  do {
    outcome = Serve(conn, buffer);
  } while (Release(id, outcome));
  buffer.clear();
  if (buffer.capacity() > kKeptBuffer) buffer.shrink_to_fit();
}

void Server::Impl::WorkerMain(Worker& w) {
  w.tid = ::gettid();
  beast::flat_buffer buffer;  // the request being read; empty between connections
  bool counted = true;        // in `pollers`: started or called to poll
  while (!stopping) {
    if (!counted) {
      int p = pollers.load();
      while (p < target_pollers && !pollers.compare_exchange_weak(p, p + 1)) {
      }
      if (p >= target_pollers) {
        // Enough are polling: this thread waits to be called, and ends if it is not.
        std::unique_lock lock(mu);
        ++spares;
        bool called =
            spare_cv.wait_for(lock, kSpareLinger, [this] { return stopping || calls > 0; });
        --spares;
        if (!called || stopping) break;
        --calls;  // the caller counted this thread in `pollers`
      }
      counted = true;
    }
    epoll_event ev{};
    int n = ::epoll_wait(epoll_fd, &ev, 1, -1);
    if (n < 0 && errno != EINTR) {
      LOG_ERROR("epoll:", std::strerror(errno));
      break;
    }
    if (n <= 0) continue;
    pollers.fetch_sub(1);
    counted = false;
    if (ev.data.u64 == kStopId) break;
    w.job_since.store(NowTicks());
    // The monitor sleeps while no work is young; a new job may turn out to block.
    if (monitor_asleep.load() && monitor_asleep.exchange(false)) Nudge();
    Dispatch(ev.data.u64, buffer);
    w.job_since.store(0);
  }
  if (counted) pollers.fetch_sub(1);
  std::lock_guard lock(mu);
  w.done = true;
}

// A thread for the pool, counted in `pollers` from the start; false when none can be had.
// With `mu` held.
bool Server::Impl::StartWorker() {
  workers.emplace_back();
  Worker& w = workers.back();
  pollers.fetch_add(1);
  try {
    std::function<void()> body = [this, &w] { WorkerMain(w); };
    w.thread =
        opts.start_thread ? opts.start_thread(std::move(body)) : std::thread(std::move(body));
  } catch (const std::system_error& e) {
    pollers.fetch_sub(1);
    workers.pop_back();
    if (!start_failing) LOG_ERROR("cannot start a connection thread:", e.what());
    start_failing = true;
    return false;
  }
  start_failing = false;
  return true;
}

// Keeps `target_pollers` threads running: those polling and those at work that are not
// blocked (see kBlockedAfter). Blocked ones are replaced by a spare or a new thread (up to
// MaxConnections at work besides the pollers). *young_jobs: some work may yet turn out
// blocked, so the monitor looks again soon.
void Server::Impl::KeepPolling(Clock::time_point now, bool* young_jobs) {
  struct Job {
    int64_t since;
    pid_t tid;
  };
  std::vector<Job> jobs;
  int threads = 0;
  {
    std::lock_guard lock(mu);
    for (const auto& w : workers) {
      if (w.done) continue;
      ++threads;
      if (int64_t since = w.job_since.load(); since != 0) jobs.push_back({since, w.tid.load()});
    }
  }
  // Outside the lock: the state of a thread is read from /proc.
  int64_t blocked_before = (now - kBlockedAfter).time_since_epoch().count();
  int64_t busy_before = (now - kBusyAfter).time_since_epoch().count();
  int running = 0;
  *young_jobs = false;
  for (const Job& j : jobs) {
    if (j.since <= busy_before) continue;
    if (j.since <= blocked_before && ThreadState(j.tid) != 'R') continue;
    ++running;
    *young_jobs = true;
  }
  std::unique_lock lock(mu);
  running += pollers.load();
  int cap = std::max(opts.max_connections, 0) + target_pollers;
  while (running < target_pollers) {
    if (spares > calls) {
      ++calls;
      pollers.fetch_add(1);
      spare_cv.notify_one();
    } else if (threads >= cap || !StartWorker()) {
      break;
    } else {
      ++threads;
    }
    ++running;
  }
  if (running < target_pollers && pollers.load() == 0) {
    // No thread can be had: waiting clients are answered 503 by the monitor itself.
    lock.unlock();
    AnswerWithoutWorkers();
    *young_jobs = true;  // and it tries again soon
  }
}

void Server::Impl::AnswerWithoutWorkers() {
  epoll_event evs[16];
  int n = ::epoll_wait(epoll_fd, evs, 16, 0);
  for (int i = 0; i < n; ++i) {
    uint64_t id = evs[i].data.u64;
    if (id == kStopId) continue;
    if (id == kListenId) {
      AcceptBatch();
      continue;
    }
    bool at_cap = false;
    std::shared_ptr<Connection> conn = Take(id, &at_cap);
    if (!conn) continue;
    if (at_cap) {
      RejectAtCap(std::move(conn), false);
      continue;
    }
    {
      std::lock_guard lock(mu);
      --busy;
      uint32_t slot = static_cast<uint32_t>(id);
      std::vector<std::shared_ptr<Connection>> closing;
      Deregister(slots[slot]);
      FreeSlot(slot, &closing);
    }
    Reject(std::move(conn), PlainResponse(503, "503 Service Unavailable\n"));
  }
}

void Server::Impl::ExpireParked(Clock::time_point now) {
  std::vector<std::shared_ptr<Connection>> closing;
  std::lock_guard lock(mu);
  while (oldest != kNoSlot && slots[oldest].idle_until <= now) FreeSlot(oldest, &closing);
}

void Server::Impl::DrainRejected(const std::vector<pollfd>& fds, size_t first) {
  auto now = Clock::now();
  std::vector<std::shared_ptr<Connection>> closing;
  std::lock_guard lock(mu);
  // Entries past those polled came in meanwhile and wait for the next round.
  size_t polled = std::min(fds.size() - first, rejected.size());
  // Backwards, so that moving the last entry into a freed place keeps the entries still
  // to be looked at in line with their poll results.
  for (size_t i = polled; i-- > 0;) {
    bool done = now >= rejected[i].close_at;
    if (!done && fds[first + i].revents) {
      char sink[4096];
      ssize_t n;
      while ((n = ::recv(rejected[i].conn->fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
      }
      done = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
    }
    if (done) {
      closing.push_back(std::move(rejected[i].conn));
      rejected[i] = std::move(rejected.back());
      rejected.pop_back();
    }
  }
}

void Server::Impl::ReapFinished() {
  std::list<Worker> finished;
  {
    std::lock_guard lock(mu);
    for (auto it = workers.begin(); it != workers.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), workers, it);
      it = next;
    }
  }
  for (auto& w : finished) {
    if (w.thread.joinable()) w.thread.join();
  }
}

void Server::Run() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    for (int i = 0; i < s.target_pollers; ++i) {
      if (!s.StartWorker()) break;
    }
  }
  // The monitor: keeps threads polling, closes parked connections at their idle deadline,
  // drains and closes refused clients, resumes accepting after a shortage of descriptors,
  // joins threads that ended.
  std::vector<pollfd> fds;
  while (!s.stopping) {
    auto now = Clock::now();
    bool young_jobs = false;
    s.KeepPolling(now, &young_jobs);
    s.ExpireParked(now);
    // Also the pace of joining ended threads, and of closing parked connections when
    // none was parked at the last look.
    Clock::time_point wake =
        now + std::clamp<Clock::duration>(s.opts.idle_timeout, std::chrono::milliseconds(10),
                                          std::chrono::seconds(1));
    fds.assign({{s.stop_fd, POLLIN, 0}, {s.nudge_fd, POLLIN, 0}});
    {
      std::lock_guard lock(s.mu);
      if (s.listen_paused) {
        if (now >= s.listen_resume) {
          s.listen_paused = false;
          epoll_event ev{};
          ev.events = EPOLLIN | EPOLLONESHOT;
          ev.data.u64 = kListenId;
          ::epoll_ctl(s.epoll_fd, EPOLL_CTL_MOD, s.listen_fd, &ev);
        } else {
          wake = std::min(wake, s.listen_resume);
        }
      }
      if (s.oldest != kNoSlot) wake = std::min(wake, s.slots[s.oldest].idle_until);
      for (const auto& r : s.rejected) {
        fds.push_back({r.conn->fd, POLLIN, 0});
        wake = std::min(wake, r.close_at);
      }
    }
    if (young_jobs) {
      wake = std::min(wake, now + kBlockedAfter);
    } else {
      // Asleep until work starts: the worker that starts it nudges. Looked at once more
      // after saying so, so that work started meanwhile is not missed.
      s.monitor_asleep = true;
      s.KeepPolling(now, &young_jobs);
      if (young_jobs) {
        s.monitor_asleep = false;
        wake = std::min(wake, now + kBlockedAfter);
      }
    }
    // The access lines of the answers given since the last look.
    logs::Flush();
    auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
    ::poll(fds.data(), fds.size(), std::max(0, static_cast<int>(left.count())));
    s.monitor_asleep = false;
    if (fds[1].revents) {
      uint64_t drained;
      [[maybe_unused]] auto n = ::read(s.nudge_fd, &drained, sizeof drained);
    }
    s.DrainRejected(fds, 2);
    s.ReapFinished();
  }
  // Every connection is shut; the threads end once their work fails or finishes.
  {
    std::lock_guard lock(s.mu);
    for (auto& slot : s.slots) {
      if (slot.conn) slot.conn->Shutdown();
    }
    s.spare_cv.notify_all();
  }
  while (true) {
    s.ReapFinished();
    {
      std::lock_guard lock(s.mu);
      if (s.workers.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::shared_ptr<Connection>> closing;
  std::lock_guard lock(s.mu);
  for (uint32_t i = 0; i < s.slots.size(); ++i) {
    if (s.slots[i].conn) s.FreeSlot(i, &closing);
  }
  s.rejected.clear();
  logs::Flush();
}

void Server::Stop() {
  Impl& s = *impl_;
  if (s.stopping.exchange(true)) return;
  if (s.stop_fd >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(s.stop_fd, &one, sizeof one);
  }
  std::lock_guard lock(s.mu);
  for (auto& slot : s.slots) {
    if (slot.conn) slot.conn->Shutdown();
  }
  s.spare_cv.notify_all();
}

// Serves requests on `conn` until it waits for its next one with nothing read ahead, or
// must close. An event may come for bytes already read: when nothing is there, the
// connection is parked again at once.
Server::Impl::Outcome Server::Impl::Serve(const std::shared_ptr<Connection>& conn,
                                          beast::flat_buffer& buffer) {
  if (buffer.size() == 0) {
    auto room = buffer.prepare(kFirstRead);
    size_t got = 0;
    switch (conn->ReadSome(static_cast<char*>(room.data()), room.size(), Clock::now(), &got)) {
      case Connection::Io::kOk:
        buffer.commit(got);
        break;
      case Connection::Io::kTimeout:
        return Outcome::kPark;
      case Connection::Io::kEof:
      case Connection::Io::kError:
        return Outcome::kClose;
    }
  }
  while (!stopping) {
    // The request's deadline starts with its first byte, which has come (or is read
    // ahead in `buffer`).
    SyncStream stream{*conn, Clock::now() + opts.request_timeout, opts.io_timeout};
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeadLimit);
    parser.body_limit(opts.max_body);
    beast::error_code ec;
    // The head alone: the body is read only once the action has been found and the
    // session checked (Context::ReadBody).
    http::read_header(stream, buffer, parser, ec);
    if (ec == http::error::body_limit) {  // a declared length over the limit
      AnswerTooLarge(*conn);
      return Outcome::kClose;
    }
    if (ec == http::error::header_limit) {
      Refuse(*conn, PlainResponse(431, "431 Request Header Fields Too Large"));
      return Outcome::kClose;
    }
    if (stream.deadline_passed) {
      LOG_INFO("request not received within HTTPRequestTimeout, closing the connection of",
               conn->peer);
      return Outcome::kClose;
    }
    if (ec) {
      if (!IsDisconnect(ec)) Refuse(*conn, PlainResponse(400, "400 Bad Request"));
      return Outcome::kClose;
    }
    auto& msg = parser.get();
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    for (const auto& f : msg) {
      req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    req.remote_addr = conn->peer;

    Response resp;
    Context ctx(req, resp);
    ctx.conn = conn.get();
    ctx.max_body = opts.max_body;
    beast::error_code body_ec;
    if (!parser.is_done()) {
      ctx.body = BodyState::kUnread;
      ctx.body_reader = [&](size_t limit) {
        if (auto declared = parser.content_length(); declared && *declared > limit) {
          return BodyState::kTooLarge;
        }
        if (util::IEquals(req.Header("Expect"), "100-continue") &&
            !conn->WriteAll("HTTP/1.1 100 Continue\r\n\r\n", opts.io_timeout)) {
          return BodyState::kFailed;
        }
        parser.body_limit(limit);
        http::read(stream, buffer, parser, body_ec);
        if (body_ec == http::error::body_limit) return BodyState::kTooLarge;
        if (body_ec) return BodyState::kFailed;
        req.body = std::move(parser.get().body());
        return BodyState::kRead;
      };
    }
    // Bytes already buffered past this request belong to whoever takes the connection.
    conn->pending.assign(static_cast<const char*>(buffer.data().data()), buffer.size());
    handler(ctx);
    if (ctx.upgraded) return Outcome::kClose;
    switch (ctx.body) {
      case BodyState::kTooLarge:
        AnswerTooLarge(*conn);
        return Outcome::kClose;
      case BodyState::kFailed:
        if (stream.deadline_passed) {
          LOG_INFO("request not received within HTTPRequestTimeout, closing the connection of",
                   conn->peer);
        } else if (!IsDisconnect(body_ec)) {
          Refuse(*conn, PlainResponse(400, "400 Bad Request"));
        }
        return Outcome::kClose;
      case BodyState::kUnread:
        // Answered without its body (refused, or an action that needs none): the body
        // is never read, so the connection cannot carry another request.
        Refuse(*conn, resp, req.method == "HEAD");
        return Outcome::kClose;
      case BodyState::kRead:
        break;
    }
    bool keep_alive = msg.keep_alive();
    if (!conn->WriteAll(SerializeResponse(resp, keep_alive, req.method == "HEAD"),
                        Clock::now() + opts.write_timeout, nullptr)) {
      LOG_INFO("answer not taken within HTTPWriteTimeout, closing the connection of", conn->peer);
      return Outcome::kClose;
    }
    if (!keep_alive) return Outcome::kClose;
    // A request read ahead is served at once; otherwise the connection waits parked.
    if (buffer.size() == 0) return conn->drained ? Outcome::kPark : Outcome::kReadAgain;
  }
  return Outcome::kClose;
}

// Answers and ends a request whose remaining input is not read.
void Server::Impl::Refuse(Connection& conn, const Response& resp, bool head) {
  if (conn.WriteAll(SerializeResponse(resp, false, head), Clock::now() + opts.write_timeout,
                    nullptr)) {
    conn.DrainAndClose(Clock::now() + kDrainTime, kDrainBytes);
  }
}

void Server::Impl::AnswerTooLarge(Connection& conn) {
  LOG_ERROR("payload too large");
  Response r;
  r.status = 413;
  r.content_type = "text/html; charset=utf-8";
  r.body = "<html><body><h1>413 Request Entity Too Large</h1></body></html>";
  Refuse(conn, r);
}

}  // namespace web

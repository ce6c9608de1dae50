// The connection pool over MariaDB Connector/C. Statements are always prepared and their
// values bound; results are fetched as text and converted by Row.
#include <errmsg.h>
#include <mysql.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "db/db.h"
#include "util/config.h"
#include "util/log.h"

namespace db {

using Clock = std::chrono::steady_clock;

// Runs prepared statements against MySQL on pooled connections and hands rows back as text. Pool's
// statement calls go through RunOnPool, which acquires a connection, passes it to Run and releases
// it, while WithSession keeps one connection for a whole callback and does not retry. Run reports
// failure as a value, so its callers can mark the connection broken before throwing an Error. That
// flag travels with the connection and makes Release close it instead of pooling it. Threads share
// the idle queue and the open count under one mutex; connecting and closing happen outside it.
struct Conn {
  MYSQL* mysql = nullptr;
  Clock::time_point created;
  bool broken = false;

  ~Conn() {
    if (mysql) mysql_close(mysql);
  }
};

namespace {

// Shared by all pools in the process, so the client library is initialised once however many are
// built.
std::once_flag library_once;

// Server errors read like the Go driver's ("Error 1146 (42S02): Table ... doesn't
// exist"); client-side ones (connection refused, lost connection) are the library's text.
std::string ErrorText(unsigned err, const char* sqlstate, const char* msg) {
  if (err > 0 && err < 2000) {
    std::string text = msg;
    // "Incorrect string value: '\xFF...' for column ..." quotes the bound value, which
    // may be a password: keep the column, drop the value.
    if (err == 1366) {
      size_t start = text.find("value: '");
      size_t end = text.find("' for column");
      if (start != std::string::npos && end != std::string::npos && end > start) {
        // Eight is the length of "value: '". In "Incorrect string value: '\xFF' for column", start
        // is 17 and end is 29, so the 4 characters from 25 on become "...".
        text.replace(start + 8, end - start - 8, "...");
      }
    }
    return fmt::format("Error {} ({}): {}", err, sqlstate ? sqlstate : "HY000", text);
  }
  return msg;
}

// A true result makes the pool close the connection and is one of the conditions for a retry.
// Codes 1927 and 4031 come from the server, when it has ended the session itself.
bool IsConnectionLost(unsigned err) {
  return err == CR_SERVER_GONE_ERROR || err == CR_SERVER_LOST || err == CR_CONNECTION_ERROR ||
         err == CR_CONN_HOST_ERROR || err == 2055 /* CR_SERVER_LOST_EXTENDED */ ||
         err == 1927 /* ER_CONNECTION_KILLED */ || err == 4031 /* client idle timeout */;
}

// A failed statement; `lost` marks a connection that must be dropped, `before_send`
// one that failed before the statement could have run (safe to retry).
struct StmtFailure {
  std::string text;
  bool lost = false;
  bool before_send = false;
  // Stays 0 when the failure was found here and not by the library, as with a wrong argument
  // count.
  unsigned code = 0;
};

std::unique_ptr<Conn> Connect(const PoolOptions& o) {
  auto c = std::make_unique<Conn>();
  c->mysql = mysql_init(nullptr);
  if (!c->mysql) throw Error("mysql_init: out of memory");
  // Without this the library would use a Unix socket for the host name "localhost" and ignore the
  // port.
  unsigned proto = MYSQL_PROTOCOL_TCP;
  unsigned connect_timeout = unsigned(o.connect_timeout.count());
  unsigned read_timeout = unsigned(o.read_timeout.count());
  unsigned write_timeout = unsigned(o.write_timeout.count());
  my_bool reconnect = 0;  // the pool replaces lost connections itself
  mysql_optionsv(c->mysql, MYSQL_OPT_PROTOCOL, &proto);
  mysql_optionsv(c->mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  mysql_optionsv(c->mysql, MYSQL_OPT_READ_TIMEOUT, &read_timeout);
  mysql_optionsv(c->mysql, MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
  mysql_optionsv(c->mysql, MYSQL_OPT_RECONNECT, &reconnect);
  mysql_optionsv(c->mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // Named zones need the server's tz tables; Asia/Shanghai has no daylight saving.
  mysql_optionsv(c->mysql, MYSQL_INIT_COMMAND, "SET time_zone='+08:00'");
  std::string host = o.host.empty() ? "127.0.0.1" : o.host;
  // On failure the error text is built while the handle still exists; unwinding then destroys c,
  // which closes it.
  if (!mysql_real_connect(c->mysql, host.c_str(), o.user.c_str(), o.password.c_str(),
                          o.database.empty() ? nullptr : o.database.c_str(), unsigned(o.port),
                          nullptr, 0)) {
    throw Error(ErrorText(mysql_errno(c->mysql), mysql_sqlstate(c->mysql), mysql_error(c->mysql)),
                mysql_errno(c->mysql));
  }
  c->created = Clock::now();
  return c;
}

// Owns a prepared statement and the buffers bound to it.
class Statement {
 public:
  // mysql_stmt_init returns null when memory runs out, so Run checks get() before using the
  // statement.
  explicit Statement(MYSQL* m) : stmt_(mysql_stmt_init(m)) {}
  ~Statement() {
    if (stmt_) mysql_stmt_close(stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  MYSQL_STMT* get() { return stmt_; }

  // Reads the error off the statement handle, so it must run before the handle is used again or
  // closed.
  StmtFailure Failure(bool before_send) const {
    unsigned err = mysql_stmt_errno(stmt_);
    return StmtFailure{ErrorText(err, mysql_stmt_sqlstate(stmt_), mysql_stmt_error(stmt_)),
                       IsConnectionLost(err), before_send, err};
  }

  // Fills one MYSQL_BIND per parameter with pointers into this object's arrays. The arrays get
  // their full size before the loop, because growing them later would move the storage those
  // pointers refer to. Strings are not copied, so params must stay alive and unchanged until the
  // statement has executed.
  void BindParams(const std::vector<Param>& params) {
    binds_.assign(params.size(), MYSQL_BIND{});
    ints_.assign(params.size(), 0);
    doubles_.assign(params.size(), 0);
    times_.assign(params.size(), MYSQL_TIME{});
    lengths_.assign(params.size(), 0);
    for (size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& b = binds_[i];
      const Param& p = params[i];
      if (std::holds_alternative<Null>(p)) {
        b.buffer_type = MYSQL_TYPE_NULL;
      } else if (auto* v = std::get_if<int64_t>(&p)) {
        ints_[i] = *v;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &ints_[i];
      } else if (auto* d = std::get_if<double>(&p)) {
        doubles_[i] = *d;
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &doubles_[i];
      } else if (auto* s = std::get_if<std::string>(&p)) {
        lengths_[i] = s->size();
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = const_cast<char*>(s->data());
        b.buffer_length = s->size();
        b.length = &lengths_[i];
      } else {
        const Time& t = std::get<Time>(p);
        // A time not set is written as NULL, which Row::Datetime reads back as a time not set.
        if (!t.set) {
          b.buffer_type = MYSQL_TYPE_NULL;
          continue;
        }
        std::string text = t.DatetimeText();  // "YYYY-MM-DD HH:MM:SS" in +08:00
        MYSQL_TIME& mt = times_[i];
        // "2024-03-05 07:08:09" gives year 2024, month 3, day 5, hour 7, minute 8, second 9. The
        // fraction and sign keep the zeros from the assign above.
        std::sscanf(text.c_str(), "%u-%u-%u %u:%u:%u", &mt.year, &mt.month, &mt.day, &mt.hour,
                    &mt.minute, &mt.second);
        mt.time_type = MYSQL_TIMESTAMP_DATETIME;
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &mt;
      }
    }
  }

  MYSQL_BIND* binds() { return binds_.data(); }

 private:
  MYSQL_STMT* stmt_;
  std::vector<MYSQL_BIND> binds_;
  std::vector<long long> ints_;
  std::vector<double> doubles_;
  std::vector<MYSQL_TIME> times_;
  std::vector<unsigned long> lengths_;
};

// Caps what one statement may bring back, so a runaway table cannot exhaust memory.
constexpr size_t kMaxResultBytes = size_t{512} << 20;

struct Outcome {
  ExecResult exec;
  std::vector<Row> rows;
};

// Runs one statement on `m`. Returns the failure instead of throwing so the caller can
// decide about the connection.
std::optional<StmtFailure> Run(MYSQL* m, std::string_view sql, const std::vector<Param>& params,
                               bool want_rows, Outcome* out) {
  // Closed on every return path, and so before the caller can release the connection to another
  // thread.
  Statement st(m);
  if (!st.get()) {
    return StmtFailure{ErrorText(mysql_errno(m), mysql_sqlstate(m), mysql_error(m)),
                       IsConnectionLost(mysql_errno(m)), true, mysql_errno(m)};
  }
  if (mysql_stmt_prepare(st.get(), sql.data(), sql.size()) != 0) return st.Failure(true);
  // The library reads as many binds as the statement has placeholders, so a shorter list would be
  // read past its end. The failure leaves lost false, and the connection stays in use.
  if (mysql_stmt_param_count(st.get()) != params.size()) {
    return StmtFailure{fmt::format("sql: expected {} arguments, got {}",
                                   mysql_stmt_param_count(st.get()), params.size())};
  }
  st.BindParams(params);
  if (!params.empty() && mysql_stmt_bind_param(st.get(), st.binds()) != 0) {
    return st.Failure(true);
  }
  // From here on the server may already have run the statement, so before_send is false and
  // RunOnPool will not repeat it.
  if (mysql_stmt_execute(st.get()) != 0) return st.Failure(false);
  // Connect passes no client flags, so an UPDATE counts rows whose values changed, not rows
  // matched: writing the same values again gives 0.
  out->exec.affected_rows = int64_t(mysql_stmt_affected_rows(st.get()));
  out->exec.last_insert_id = int64_t(mysql_stmt_insert_id(st.get()));
  MYSQL_RES* meta = mysql_stmt_result_metadata(st.get());
  // No metadata means the statement yields no result set, as with INSERT or UPDATE.
  if (!meta) return std::nullopt;
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> meta_guard(meta, mysql_free_result);
  if (!want_rows) {
    // Unread rows would still be pending on the connection and block its next statement.
    mysql_stmt_free_result(st.get());
    return std::nullopt;
  }
  unsigned ncols = mysql_num_fields(meta);
  std::vector<MYSQL_BIND> rb(ncols);
  // Starting size for each column's text: a 256-byte value fits, while one of 300 bytes is cut
  // here and fetched again below. The strings are not resized after binding, since rb points into
  // them.
  std::vector<std::string> bufs(ncols, std::string(256, '\0'));
  std::vector<unsigned long> lens(ncols);
  std::vector<my_bool> nulls(ncols), errs(ncols);
  for (unsigned i = 0; i < ncols; ++i) {
    rb[i].buffer_type = MYSQL_TYPE_STRING;
    rb[i].buffer = bufs[i].data();
    rb[i].buffer_length = bufs[i].size();
    rb[i].length = &lens[i];
    rb[i].is_null = &nulls[i];
    rb[i].error = &errs[i];
  }
  if (mysql_stmt_bind_result(st.get(), rb.data()) != 0) return st.Failure(false);
  size_t total = 0;
  while (true) {
    // A cut column makes this return MYSQL_DATA_TRUNCATED, which neither test below catches; the
    // lengths then show which columns to fetch again.
    int rc = mysql_stmt_fetch(st.get());
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) return st.Failure(false);
    Row row;
    row.cols.resize(ncols);
    for (unsigned i = 0; i < ncols; ++i) {
      if (nulls[i]) continue;
      if (lens[i] > bufs[i].size()) {
        // Longer than the buffer: fetch the whole value into a fitting one.
        std::string whole(lens[i], '\0');
        MYSQL_BIND one{};
        unsigned long len = 0;
        one.buffer_type = MYSQL_TYPE_STRING;
        one.buffer = whole.data();
        one.buffer_length = whole.size();
        one.length = &len;
        if (mysql_stmt_fetch_column(st.get(), &one, i, 0) != 0) return st.Failure(false);
        whole.resize(std::min<unsigned long>(len, whole.size()));
        total += whole.size();
        row.cols[i] = std::move(whole);
      } else {
        total += lens[i];
        // The explicit length keeps zero bytes inside the value.
        row.cols[i] = std::string(bufs[i].data(), lens[i]);
      }
    }
    // Tested after each row, so the total can pass the limit by part of one row before reading
    // stops. NULLs add nothing to it.
    if (total > kMaxResultBytes) {
      mysql_stmt_free_result(st.get());
      return StmtFailure{"result too large"};
    }
    out->rows.push_back(std::move(row));
  }
  mysql_stmt_free_result(st.get());
  return std::nullopt;
}

}  // namespace

// ---- Row ----

std::string Row::Text(size_t i) const {
  // An index past the last column reads like NULL, here and in the other Row getters.
  return i < cols.size() && cols[i] ? *cols[i] : std::string();
}

// std::stoll takes leading digits, so "12.7" gives 12; text with no leading number, or a number
// out of range, throws and gives 0.
int64_t Row::Int(size_t i) const {
  if (i >= cols.size() || !cols[i]) return 0;
  try {
    return std::stoll(*cols[i]);
  } catch (const std::exception&) {
    return 0;
  }
}

double Row::Double(size_t i) const {
  if (i >= cols.size() || !cols[i]) return 0;
  try {
    return std::stod(*cols[i]);
  } catch (const std::exception&) {
    return 0;
  }
}

Time Row::Datetime(size_t i) const {
  Time t;
  if (i >= cols.size() || !cols[i]) return t;
  // "0000-00-00 00:00:00" (a zero date) does not parse and reads as a time not set.
  if (!Time::Parse(*cols[i], &t)) return Time{};
  return t;
}

// ---- Pool ----

struct Pool::Impl {
  // Guards idle and open; hold it for any access to either.
  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<std::unique_ptr<Conn>> idle;
  // Counts idle connections, those handed out and those still being opened, so it can be compared
  // with max_open directly.
  int open = 0;

  std::unique_ptr<Conn> Acquire(const PoolOptions& o, bool* fresh);
  void Release(const PoolOptions& o, std::unique_ptr<Conn> c);
  Outcome RunOnPool(const PoolOptions& o, std::string_view sql, const std::vector<Param>& params,
                    bool want_rows);
};

Pool::Pool(PoolOptions opts) : opts_(std::move(opts)), impl_(std::make_unique<Impl>()) {
  // Runs before any connection is opened, since mysql_library_init must not race with other
  // threads using the library.
  std::call_once(library_once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Defined here because unique_ptr needs the complete Impl to destroy it. Idle connections close
// with the queue.
Pool::~Pool() = default;

int Pool::OpenCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->open;
}

namespace {

// Age runs from the moment of connecting, not from the last use: with a lifetime of 500 s, a
// connection made 500 s ago is expired however busy it was. A lifetime of 0 or less turns expiry
// off.
bool Expired(const Conn& c, const PoolOptions& o) {
  return o.lifetime.count() > 0 && Clock::now() - c.created >= o.lifetime;
}

}  // namespace

// Takes an idle connection or opens one (connecting outside the lock).
std::unique_ptr<Conn> Pool::Impl::Acquire(const PoolOptions& o, bool* fresh) {
  Impl& impl = *this;
  std::unique_lock lock(impl.mu);
  auto deadline = Clock::now() + o.acquire_timeout;
  while (true) {
    // Takes from the front while Release adds at the back, so the connection idle longest is
    // reused first. The queue is tested again on every pass because other threads can change it
    // while the lock is dropped.
    while (!impl.idle.empty()) {
      std::unique_ptr<Conn> c = std::move(impl.idle.front());
      impl.idle.pop_front();
      if (!Expired(*c, o)) {
        *fresh = false;
        return c;
      }
      // Counted out before the lock is dropped, so another thread can use the freed place at once.
      --impl.open;
      lock.unlock();
      c.reset();  // closing talks to the server; not under the lock
      lock.lock();
      impl.cv.notify_one();
    }
    if (o.max_open <= 0 || impl.open < o.max_open) break;
    // A timeout is an error only if there is still nothing idle and no free place; otherwise the
    // outer loop goes round again. The deadline is fixed once, so repeated wakeups do not extend
    // the wait.
    if (impl.cv.wait_until(lock, deadline) == std::cv_status::timeout && impl.idle.empty() &&
        !(o.max_open <= 0 || impl.open < o.max_open)) {
      throw Error("database pool: timed out waiting for a free connection");
    }
  }
  // Reserves the place before unlocking. Otherwise, with max_open 10 and 9 open, two threads could
  // both see room and make 11.
  ++impl.open;
  lock.unlock();
  try {
    auto c = Connect(o);
    *fresh = true;
    return c;
  } catch (...) {
    // Gives the reserved place back and wakes a waiter, who could otherwise sit until its
    // deadline.
    lock.lock();
    --impl.open;
    impl.cv.notify_one();
    throw;
  }
}

void Pool::Impl::Release(const PoolOptions& o, std::unique_ptr<Conn> c) {
  Impl& impl = *this;
  std::unique_lock lock(impl.mu);
  if (!c->broken && !Expired(*c, o) && int(impl.idle.size()) < o.max_idle) {
    impl.idle.push_back(std::move(c));
  } else {
    // A lost connection usually means the server restarted: its idle siblings are dead
    // too, so they go with it rather than failing the next statements one by one.
    std::deque<std::unique_ptr<Conn>> dropped;
    if (c->broken) dropped.swap(impl.idle);
    // Counts out this connection and the dropped siblings together: a broken one released with 2
    // idle lowers open by 3.
    impl.open -= 1 + int(dropped.size());
    lock.unlock();
    c.reset();
    dropped.clear();
    lock.lock();
  }
  // Wakes all waiters, since dropping siblings can free several places at once.
  impl.cv.notify_all();
}

namespace {

void LogSql(const PoolOptions& o, std::string_view sql, Clock::time_point start,
            const std::optional<StmtFailure>& failure) {
  if (!o.log_sql) return;
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // The statement only: bound values may hold passwords.
  std::string line =
      fmt::format("[ORM] - [{} / {:8.1f}ms] - [{}]", failure ? "FAIL" : "  OK", ms, sql);
  if (failure) line += " - " + failure->text;
  line += '\n';
  // One write for the whole line keeps the output of concurrent statements from mixing within a
  // line.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

Outcome Pool::Impl::RunOnPool(const PoolOptions& o, std::string_view sql,
                              const std::vector<Param>& params, bool want_rows) {
  for (int attempt = 0;; ++attempt) {
    bool fresh = false;
    std::unique_ptr<Conn> c = Acquire(o, &fresh);
    Outcome out;
    auto start = Clock::now();
    std::optional<StmtFailure> failure = Run(c->mysql, sql, params, want_rows, &out);
    LogSql(o, sql, start, failure);
    if (!failure) {
      Release(o, std::move(c));
      return out;
    }
    // Must be set before Release, which reads it to choose between pooling and closing.
    c->broken = failure->lost;
    Release(o, std::move(c));
    // A pooled connection the server dropped while idle fails before anything was
    // sent; try once more on a new one.
    if (failure->lost && failure->before_send && !fresh && attempt < 3) continue;
    throw Error(failure->text, failure->code);
  }
}

// Lends one connection to `fn` through a Session that points at it, so the Session must not be
// kept after `fn` returns. A lost connection is not replaced midway, as its transaction and locks
// are gone with it.
void Pool::WithSession(const std::function<void(Session&)>& fn) {
  bool fresh = false;
  std::unique_ptr<Conn> c = impl_->Acquire(opts_, &fresh);
  Session session(c.get(), &opts_);
  try {
    fn(session);
  } catch (...) {
    c->broken = true;  // closed: whatever it held ends with it
    impl_->Release(opts_, std::move(c));
    throw;
  }
  impl_->Release(opts_, std::move(c));
}

namespace {

Outcome RunOnSession(Conn* c, const PoolOptions& o, std::string_view sql,
                     const std::vector<Param>& params, bool want_rows) {
  Outcome out;
  auto start = Clock::now();
  std::optional<StmtFailure> failure = Run(c->mysql, sql, params, want_rows, &out);
  LogSql(o, sql, start, failure);
  if (failure) {
    // Keeps a dead connection out of the pool even if the callback catches the Error and returns
    // normally.
    if (failure->lost) c->broken = true;
    throw Error(failure->text, failure->code);
  }
  return out;
}

}  // namespace

ExecResult Session::Exec(std::string_view sql, const std::vector<Param>& params) {
  return RunOnSession(conn_, *opts_, sql, params, false).exec;
}

std::vector<Row> Session::Query(std::string_view sql, const std::vector<Param>& params) {
  return RunOnSession(conn_, *opts_, sql, params, true).rows;
}

// Reads the full result before taking its first row, so a query that can match many rows should
// carry its own LIMIT. Pool::QueryOne works the same way.
Row Session::QueryOne(std::string_view sql, const std::vector<Param>& params) {
  std::vector<Row> rows = Query(sql, params);
  if (rows.empty()) throw NoRowError();
  return std::move(rows.front());
}

ExecResult Pool::Exec(std::string_view sql, const std::vector<Param>& params) {
  return impl_->RunOnPool(opts_, sql, params, false).exec;
}

std::vector<Row> Pool::Query(std::string_view sql, const std::vector<Param>& params) {
  return impl_->RunOnPool(opts_, sql, params, true).rows;
}

Row Pool::QueryOne(std::string_view sql, const std::vector<Param>& params) {
  std::vector<Row> rows = Query(sql, params);
  if (rows.empty()) throw NoRowError();
  return std::move(rows.front());
}

// An empty host is kept as it is, and Connect turns it into 127.0.0.1. A mysqlmaxIdle of 0 means
// released connections are closed at once, while a mysqlmaxConn of 0 means no limit.
PoolOptions PoolOptionsFromConfig(const util::Config& conf) {
  PoolOptions o;
  o.host = conf.String("mysqladdr");
  o.port = int(conf.Int("mysqlport"));
  if (o.port <= 0) o.port = 3306;
  o.database = conf.String("mysqldbname");
  o.user = conf.String("mysqlusername");
  o.password = conf.String("mysqlpassword");
  o.max_idle = int(conf.Int("mysqlmaxIdle"));
  o.max_open = int(conf.Int("mysqlmaxConn"));
  o.lifetime = std::chrono::seconds(500);
  o.log_sql = conf.StringOr("RunMode", "prod") == "dev";
  return o;
}

// "50%_a!" becomes "50!%!_a!!". Wildcards meant as such must be added by the caller after
// escaping.
std::string EscapeLike(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == '%' || ch == '_' || ch == '!') out += '!';
    out += ch;
  }
  return out;
}

}  // namespace db

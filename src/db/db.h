// The MySQL layer: a connection pool over MariaDB Connector/C, prepared
// statements with bound parameters only (no outside text is ever pasted into SQL), and
// the errors every stored-record operation throws.
//
// Thread safety: the pool and its functions are safe for concurrent use; a connection is
// used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/time.h"

namespace util {
class Config;
}

namespace db {

// A database failure; what() is the database's (or the client library's) error text.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text, unsigned code = 0)
      : std::runtime_error(text), code_(code) {}
  // The server's error number (below 2000), the client library's (2000 and up), or 0.
  unsigned code() const { return code_; }
  // The server ran the statement and refused it (a missing table, a syntax error), as
  // opposed to a failure to reach it.
  bool FromServer() const { return code_ > 0 && code_ < 2000; }

 private:
  unsigned code_;
};

// A read that found no row.
class NoRowError : public Error {
 public:
  NoRowError() : Error("<QuerySeter> no row found") {}
};

// A bound statement parameter.
struct Null {};
using Param = std::variant<Null, int64_t, double, std::string, Time>;

// One result row: column values as text (NULL is nullopt), in the order selected.
struct Row {
  std::vector<std::optional<std::string>> cols;

  std::string Text(size_t i) const;  // NULL gives ""
  int64_t Int(size_t i) const;       // NULL or non-numeric gives 0
  double Double(size_t i) const;     // NULL gives 0
  Time Datetime(size_t i) const;     // NULL gives a time not set
};

struct ExecResult {
  int64_t affected_rows = 0;
  int64_t last_insert_id = 0;
};

struct PoolOptions {
  std::string host = "127.0.0.1";
  int port = 3306;
  std::string database;
  std::string user;
  std::string password;
  int max_idle = 2;
  int max_open = 0;  // 0: no limit
  std::chrono::seconds lifetime{500};
  std::chrono::seconds connect_timeout{5};
  std::chrono::seconds read_timeout{30};
  std::chrono::seconds write_timeout{30};
  // Waiting for a free connection when max_open is reached.
  std::chrono::seconds acquire_timeout{30};
  bool log_sql = false;  // print each statement (never its parameters) to stdout
};

struct Conn;

// One connection held across several statements, for what lives in a session: a
// transaction, a snapshot, an advisory lock. Handed out by Pool::WithSession and valid
// only inside it; used by one thread.
class Session {
 public:
  ExecResult Exec(std::string_view sql, const std::vector<Param>& params = {});
  std::vector<Row> Query(std::string_view sql, const std::vector<Param>& params = {});
  Row QueryOne(std::string_view sql, const std::vector<Param>& params = {});

 private:
  friend class Pool;
  Session(Conn* conn, const PoolOptions* opts) : conn_(conn), opts_(opts) {}
  Conn* conn_;
  const PoolOptions* opts_;
};

class Pool {
 public:
  explicit Pool(PoolOptions opts);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Run one prepared statement. Throw db::Error with the server's text. A connection
  // the server dropped is replaced and the statement retried once when nothing was sent.
  ExecResult Exec(std::string_view sql, const std::vector<Param>& params = {});
  std::vector<Row> Query(std::string_view sql, const std::vector<Param>& params = {});
  // First row or NoRowError.
  Row QueryOne(std::string_view sql, const std::vector<Param>& params = {});

  // Runs `fn` with one connection for all its statements. When `fn` throws, the connection
  // is closed rather than pooled, so that no open transaction or session lock outlives it;
  // when it returns, it must have ended what it began.
  void WithSession(const std::function<void(Session&)>& fn);

  const PoolOptions& options() const { return opts_; }
  // Connections currently open (idle + in use), for tests.
  int OpenCount() const;

 private:
  struct Impl;
  PoolOptions opts_;
  std::unique_ptr<Impl> impl_;
};

// The pool options from mysqladdr, mysqlport, mysqldbname, mysqlusername, mysqlpassword,
// mysqlmaxIdle, mysqlmaxConn (and SQL logging when runmode is "dev"). A pool never
// connects when built: failures surface per operation as db::Error.
PoolOptions PoolOptionsFromConfig(const util::Config& conf);

// Synchronises the registered tables (db/schema.h) on `pool`: creates missing tables, adds
// missing columns, prints each statement. Logs and returns false on failure.
bool SyncTables(Pool& pool);

// Text escaping for LIKE patterns used with ESCAPE '!': '%', '_' and '!' in `text` are
// prefixed with '!', so the pattern matches the text literally ('\\' is not special there,
// whatever the server's sql_mode).
std::string EscapeLike(std::string_view text);

}  // namespace db

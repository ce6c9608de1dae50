// ActionError: the one way an action fails. It carries what the answer says (the envelope's
// code and its "message") and what the server log says about it; the action wrapper
// (web/action.h) is the one place that turns it into an answer and writes that log line.
//
// Domain functions throw it and know nothing of HTTP; foreign exceptions (a database's, a
// cluster's) become one where the function decides what the caller is told:
//
//   throw util::ActionError(404, "用户不存在!").Log(e.what());
//
// The log line is the text by default; Log(...) replaces it (values joined by spaces as the
// logger joins them, outside text escaped); Unlogged() writes none (the failure was logged
// where it happened); Level(...) and Status(...) set the line's level and the answer's HTTP
// status where they differ from error and 200. The line names the file and line where the error was
// made.
#pragma once

#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>

#include "util/log.h"

namespace util {

class ActionError : public std::runtime_error {
 public:
  ActionError(int code, const std::string& text,
              std::source_location where = std::source_location::current())
      : std::runtime_error(text), code_(code), log_line_(logs::Join(text)), where_(where) {}

  template <typename... A>
  ActionError& Log(const A&... parts) {
    log_line_ = logs::Join(parts...);
    return *this;
  }
  ActionError& Unlogged() {
    log_line_.reset();
    return *this;
  }
  // The log line's level, when it is not an error (a refusal worth a warning).
  ActionError& Level(logs::Level level) {
    level_ = level;
    return *this;
  }
  // The HTTP status of the answer, when it is not the envelope's usual 200.
  ActionError& Status(int http_status) {
    status_ = http_status;
    return *this;
  }

  int code() const { return code_; }
  const std::optional<int>& status() const { return status_; }
  // The server log's line, when there is one (already escaped).
  const std::optional<std::string>& log_line() const { return log_line_; }
  // Writes the log line, named after the place the error was made.
  void WriteLog() const {
    if (log_line_ && logs::GetLevel() >= level_)
      logs::Write(level_, where_.file_name(), static_cast<int>(where_.line()), *log_line_);
  }

 private:
  int code_;
  std::optional<std::string> log_line_;
  logs::Level level_ = logs::kError;
  std::optional<int> status_;
  std::source_location where_;
};

// Runs `f`; a foreign exception (a database's, a cluster's) becomes ActionError with `code`
// and its text, logged as that text.
template <typename F>
decltype(auto) Attempt(F&& f, int code = 400,
                       std::source_location where = std::source_location::current()) {
  try {
    return f();
  } catch (const ActionError&) {
    throw;
  } catch (const std::exception& e) {
    throw ActionError(code, e.what(), where);
  }
}

}  // namespace util

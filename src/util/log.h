// The levelled console logger (levels 0 emergency .. 7 debug; a line is shown when its
// level <= the configured level) and the plain time-stamped standard-error log.
// Thread-safe. Never pass a password, hash or token to either.
#pragma once

#include <fmt/format.h>

#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace logs {

enum Level { kEmergency = 0, kAlert, kCritical, kError, kWarning, kNotice, kInfo, kDebug };

void SetLevel(int level);
int GetLevel();
void SetColor(bool on);
// file:line shown on every line when on (start-up switches it on).
void SetShowCaller(bool on);
void Write(Level level, const char* file, int line, std::string_view msg);
// One access-log line, shown whatever the level (control characters escaped). Access lines
// are not flushed one by one: they go out when the output buffer fills, with the next
// line of any other kind (which is flushed at once), or at Flush().
void Access(std::string_view msg);
// Writes out the access lines still buffered (the HTTP server calls it within a few
// milliseconds of an answer).
void Flush();

// `text` with its control characters written out, so that outside text (a name decoded
// from a request path, a stored address, an error from another system) can neither end a
// log line and forge the next one nor drive the terminal: "\n", "\r", "\t", and "\x1b"
// for the other C0 characters and DEL. Everything else, UTF-8 included, is kept as it is.
std::string EscapeControl(std::string_view text);

namespace detail {
// String literals are the code's own text and keep their line breaks; every other value
// is escaped. Numbers are written as a stream writes them; a stream is made only for
// values that have nothing but operator<< (making one costs more than the rest of a line).
template <typename T>
void AppendOne(std::string& out, const T& v) {
  if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_extent_t<T>, char>) {
    out += v;
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? '1' : '0';
  } else if constexpr (std::is_integral_v<T> && sizeof(T) > 1) {
    fmt::format_to(std::back_inserter(out), "{}", v);
  } else if constexpr (std::is_floating_point_v<T>) {
    fmt::format_to(std::back_inserter(out), "{:g}", v);
  } else if constexpr (std::is_same_v<T, char>) {
    out += EscapeControl(std::string_view(&v, 1));
  } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    out += EscapeControl(v ? std::string_view(v) : std::string_view("(null)"));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out += EscapeControl(std::string_view(v));
  } else if constexpr (std::is_arithmetic_v<T> || std::is_array_v<T>) {
    std::ostringstream one;
    one << v;
    out += one.str();
  } else {
    std::ostringstream one;
    one << v;
    out += EscapeControl(one.str());
  }
}

inline void Append(std::string&) {}
template <typename T, typename... R>
void Append(std::string& out, const T& v, const R&... rest) {
  AppendOne(out, v);
  if constexpr (sizeof...(rest) > 0) {
    out += ' ';
    Append(out, rest...);
  }
}
}  // namespace detail

// Values separated by single spaces, as the handlers' logger joins them; values other than
// string literals with their control characters escaped (EscapeControl).
template <typename... A>
std::string Join(const A&... a) {
  std::string out;
  detail::Append(out, a...);
  return out;
}

template <typename... A>
void Log(Level level, const char* file, int line, const A&... a) {
  if (level > GetLevel()) return;
  Write(level, file, line, Join(a...));
}

// The plain diagnostic log: "YYYY/MM/DD HH:MM:SS " + text, to standard error, one line
// (control characters in the text escaped; one final line break is dropped).
void Stderr(std::string_view text);
template <typename... A>
void Stderrf(fmt::format_string<A...> f, A&&... a) {
  Stderr(fmt::format(f, std::forward<A>(a)...));
}

}  // namespace logs

#define LOG_EMERG(...) ::logs::Log(::logs::kEmergency, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_ALERT(...) ::logs::Log(::logs::kAlert, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_CRITICAL(...) ::logs::Log(::logs::kCritical, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_ERROR(...) ::logs::Log(::logs::kError, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_WARN(...) ::logs::Log(::logs::kWarning, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_NOTICE(...) ::logs::Log(::logs::kNotice, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_INFO(...) ::logs::Log(::logs::kInfo, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_DEBUG(...) ::logs::Log(::logs::kDebug, __FILE__, __LINE__, __VA_ARGS__)

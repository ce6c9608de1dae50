#include "util/log.h"

#include <spdlog/details/os.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

namespace logs {
namespace {

std::atomic<int> g_level{kAlert};
std::atomic<bool> g_show_caller{true};

// Letters of the eight levels, as the console shows them.
constexpr const char* kLetters[] = {"[M]", "[A]", "[C]", "[E]", "[W]", "[N]", "[I]", "[D]"};

spdlog::level::level_enum SpdLevel(Level l) {
  switch (l) {
    case kEmergency:
    case kAlert:
    case kCritical:
      return spdlog::level::critical;
    case kError:
      return spdlog::level::err;
    case kWarning:
      return spdlog::level::warn;
    case kNotice:
    case kInfo:
      return spdlog::level::info;
    default:
      return spdlog::level::debug;
  }
}

// Standard output as the console shows it: the pattern's colour range in the level's
// colour while colour is on and stdout is a colour terminal. Flushed as the logger says:
// access lines (trace level) are not flushed one by one, as a write each would cost a busy
// server more than the rest of a light request; any other line flushes them before itself.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void SetColor(bool on) {
    std::lock_guard lock(mutex_);
    color_ =
        on && spdlog::details::os::in_terminal(stdout) && spdlog::details::os::is_color_terminal();
  }

 private:
  static std::string_view Color(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::debug:
        return "\033[36m";
      case spdlog::level::warn:
        return "\033[33m\033[1m";
      case spdlog::level::err:
        return "\033[31m\033[1m";
      case spdlog::level::critical:
        return "\033[1m\033[41m";
      default:  // info, and the access lines
        return "\033[32m";
    }
  }

  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::string_view text(line.data(), line.size());
    if (color_ && msg.color_range_end > msg.color_range_start) {
      // One write of the whole line, so no other writer of stdout can split it.
      std::string colored;
      colored.reserve(text.size() + 16);
      colored.append(text.substr(0, msg.color_range_start));
      colored.append(Color(msg.level));
      colored.append(
          text.substr(msg.color_range_start, msg.color_range_end - msg.color_range_start));
      colored.append("\033[m");
      colored.append(text.substr(msg.color_range_end));
      std::fwrite(colored.data(), 1, colored.size(), stdout);
    } else {
      std::fwrite(text.data(), 1, text.size(), stdout);
    }
  }
  void flush_() override { std::fflush(stdout); }

  bool color_ =
      spdlog::details::os::in_terminal(stdout) && spdlog::details::os::is_color_terminal();
};

const std::shared_ptr<ConsoleSink>& Sink() {
  static const auto sink = std::make_shared<ConsoleSink>();
  return sink;
}

const std::shared_ptr<spdlog::logger>& Console() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    auto l = std::make_shared<spdlog::logger>("server", Sink());
    l->set_pattern("%Y/%m/%d %H:%M:%S.%e %^%v%$");
    l->set_level(spdlog::level::trace);
    l->flush_on(spdlog::level::debug);
    return l;
  }();
  return logger;
}

const char* BaseName(const char* file) {
  const char* slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}

}  // namespace

std::string EscapeControl(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

void SetLevel(int level) {
  if (level < 0 || level > 7) level = kAlert;
  g_level = level;
}
int GetLevel() { return g_level; }

void SetColor(bool on) { Sink()->SetColor(on); }

void SetShowCaller(bool on) { g_show_caller = on; }

void Write(Level level, const char* file, int line, std::string_view msg) {
  if (level > g_level) return;
  std::string text = kLetters[level];
  if (g_show_caller && file) {
    text += fmt::format(" [{}:{}] ", BaseName(file), line);
  } else {
    text += " ";
  }
  text += msg;
  Console()->log(SpdLevel(level), text);
}

void Access(std::string_view msg) {
  Console()->log(spdlog::level::trace, "[I] " + EscapeControl(msg));
}

void Flush() { Console()->flush(); }

void Stderr(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char ts[32];
  std::strftime(ts, sizeof ts, "%Y/%m/%d %H:%M:%S ", &tm);
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::string line = ts;
  line += EscapeControl(text);
  line.push_back('\n');
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace logs

#include "util/log.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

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

std::shared_ptr<spdlog::logger> Console() {
  static std::shared_ptr<spdlog::logger> logger = [] {
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
    auto l = std::make_shared<spdlog::logger>("server", sink);
    l->set_pattern("%Y/%m/%d %H:%M:%S.%e %^%v%$");
    l->set_level(spdlog::level::trace);
    l->flush_on(spdlog::level::trace);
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

void SetColor(bool on) {
  auto sink = std::dynamic_pointer_cast<spdlog::sinks::stdout_color_sink_mt>(Console()->sinks()[0]);
  if (sink) sink->set_color_mode(on ? spdlog::color_mode::automatic : spdlog::color_mode::never);
}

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
  Console()->log(spdlog::level::info, "[I] " + EscapeControl(msg));
}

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

/*
 * Turns INI text into a flat map from "section::key" to value and answers typed lookups on it.
 * Parse trims each line, tracks the current section, removes one pair of quotes and expands
 * environment references before storing, so the getters read finished text. Lookups and Set pass
 * their key through NormKey to reach the lower-cased form that Parse stores. The locating
 * functions work apart from the map: they compute a path and do not open it.
 */
#include "util/config.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "util/file.h"
#include "util/text.h"

namespace util {
namespace {

// Expands ${VAR} and ${VAR||default} from the environment; a value that is wholly such
// a reference is replaced, as are references inside longer texts.
std::string ExpandEnv(std::string_view v) {
  std::string out;
  size_t i = 0;
  while (i < v.size()) {
    if (v[i] == '$' && i + 1 < v.size() && v[i + 1] == '{') {
      // The first '}' ends the reference, so a default cannot contain one. Without a '}' the "${"
      // is copied as plain text.
      size_t end = v.find('}', i + 2);
      if (end != std::string_view::npos) {
        std::string_view inner = v.substr(i + 2, end - i - 2);
        std::string name(inner);
        std::string def;
        size_t bars = inner.find("||");
        if (bars != std::string_view::npos) {
          name = std::string(inner.substr(0, bars));
          def = std::string(inner.substr(bars + 2));
        }
        const char* env = std::getenv(name.c_str());
        // A variable set to "" counts as unset: with X empty, "a${X||b}c" gives "abc". The
        // inserted text is not scanned again.
        out += (env && *env) ? std::string(env) : def;
        i = end + 1;
        continue;
      }
    }
    out.push_back(v[i++]);
  }
  return out;
}

std::string NormKey(std::string_view key) {
  std::string k = ToLower(TrimSpace(key));
  if (k.find("::") == std::string::npos) k = "default::" + k;
  return k;
}

}  // namespace

Config Config::Parse(std::string_view text) {
  Config c;
  std::string section = "default";
  size_t lineno = 0;
  std::istringstream in{std::string(text)};
  std::string raw;
  while (std::getline(in, raw)) {
    ++lineno;
    std::string_view line = TrimSpace(raw);
    // Left in place, the byte order mark would hide a '[' or '#' that opens the first line.
    if (lineno == 1 && line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF")
      line.remove_prefix(3);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']') {
        throw std::runtime_error("config: line " + std::to_string(lineno) + ": bad section header");
      }
      section = ToLower(TrimSpace(line.substr(1, line.size() - 2)));
      if (section.empty()) section = "default";
      continue;
    }
    // Only the first '=' splits, so "a=b=c" stores "b=c" under "a".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      throw std::runtime_error("config: line " + std::to_string(lineno) + ": key without '='");
    }
    std::string key = ToLower(TrimSpace(line.substr(0, eq)));
    std::string_view value = TrimSpace(line.substr(eq + 1));
    // Quotes go after trimming, so spaces inside them survive. The size check keeps a lone quote
    // from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (key.empty()) {
      throw std::runtime_error("config: line " + std::to_string(lineno) + ": empty key");
    }
    // A repeated key replaces the earlier value.
    c.values_[section + "::" + key] = ExpandEnv(value);
  }
  return c;
}

Config Config::LoadFile(const std::string& path) {
  std::string error;
  std::string text = ReadFile(path, &error);
  // An empty file also reads as "", so only the error text tells a failure apart.
  if (!error.empty()) throw std::runtime_error(error);
  Config c = Parse(text);
  c.path_ = path;
  return c;
}

std::string Config::String(std::string_view key) const {
  auto it = values_.find(NormKey(key));
  return it == values_.end() ? std::string() : it->second;
}

std::string Config::StringOr(std::string_view key, std::string_view def) const {
  auto it = values_.find(NormKey(key));
  return it == values_.end() || it->second.empty() ? std::string(def) : it->second;
}

int64_t Config::Int(std::string_view key) const { return IntOr(key, 0); }

int64_t Config::IntOr(std::string_view key, int64_t def) const {
  auto it = values_.find(NormKey(key));
  if (it == values_.end()) return def;
  const std::string& s = it->second;
  if (s.empty()) return def;
  char* end = nullptr;
  // strtoll reports overflow through errno, which it does not reset on success. Trailing text such
  // as "12x" also gives the default.
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || end == s.c_str() || *end != '\0') return def;
  return v;
}

bool Config::Bool(std::string_view key) const {
  std::string v = ToLower(String(key));
  return v == "true" || v == "1" || v == "yes" || v == "on" || v == "t" || v == "y";
}

bool Config::Has(std::string_view key) const { return values_.count(NormKey(key)) > 0; }

void Config::Set(std::string_view key, std::string_view value) {
  // Stored as given, without trimming or expansion.
  values_[NormKey(key)] = std::string(value);
}

std::string LocateConfigFile(const std::string& exe_dir, const std::string& tmp_dir,
                             const std::string& source_root) {
  std::string dir = exe_dir;
  // An empty tmp_dir would be found in every path, hence the check.
  if (!tmp_dir.empty() && exe_dir.find(tmp_dir) != std::string::npos) dir = source_root;
  return dir + "/conf/app.conf";
}

std::string LocateConfigFile() {
  if (const char* p = std::getenv("BINNACLE_CONFIG"); p && *p) return p;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  std::string exe_dir = ec ? "." : exe.parent_path().string();
  const char* t = std::getenv("TMPDIR");
  std::string tmp = (t && *t) ? t : "/tmp";
  // The executable's path has its links resolved, so the temporary directory must too, or the two
  // would not compare.
  fs::path tmp_real = fs::weakly_canonical(tmp, ec);
  if (!ec) tmp = tmp_real.string();
  return LocateConfigFile(exe_dir, tmp, BINNACLE_SOURCE_ROOT);
}

}  // namespace util

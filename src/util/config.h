// The INI configuration (app.conf): case-insensitive keys, "section::key" lookups,
// ';' and '#' comments, ${VAR} and ${VAR||default} expansion from the environment.
// A missing key reads as "" (or 0 for numbers). Read-only after start-up.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace util {

class Config {
 public:
  // Throws std::runtime_error with a message when the file cannot be read or parsed.
  static Config LoadFile(const std::string& path);
  static Config Parse(std::string_view text);

  // "key" looks in the default section; "section::key" in that section.
  std::string String(std::string_view key) const;
  std::string StringOr(std::string_view key, std::string_view def) const;
  // Decimal integer; a missing or non-numeric value gives 0.
  int64_t Int(std::string_view key) const;
  int64_t IntOr(std::string_view key, int64_t def) const;
  // "true"/"1"/"yes"/"on" (any case) are true.
  bool Bool(std::string_view key) const;
  bool Has(std::string_view key) const;
  void Set(std::string_view key, std::string_view value);

  const std::string& path() const { return path_; }

 private:
  std::map<std::string, std::string> values_;  // "section::key" lower-cased -> value
  std::string path_;
};

// Where app.conf lies: the executable's directory with links resolved, unless that
// path contains the temporary directory's path, in which case the source root fixed at
// build time; then "/conf/app.conf". BINNACLE_CONFIG in the environment overrides it.
std::string LocateConfigFile();
// The same rule with its inputs given, for tests.
std::string LocateConfigFile(const std::string& exe_dir, const std::string& tmp_dir,
                             const std::string& source_root);

}  // namespace util

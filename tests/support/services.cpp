/*
 * Looks up connection settings and runs SQL through the mariadb command-line client. Settings come
 * from the environment first, then from the env file in the source tree. The database helpers go
 * through RunSql, which quotes each setting and the statement for the shell and turns a nonzero
 * exit into an exception.
 */
#include "support/services.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "util/text.h"

namespace testing_support {
namespace {

// The first line starting with "export KEY=" wins; a missing file or key gives an empty string.
std::string FromEnvFile(const std::string& key) {
  std::ifstream f(std::string(BINNACLE_SOURCE_ROOT) + "/.run/services.env");
  std::string line;
  std::string prefix = "export " + key + "=";
  while (std::getline(f, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::string v = line.substr(prefix.size());
    // Values are written with printf %q; the ones we use need at most quote removal.
    if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      // A backslash is dropped and the next character kept, so a\$b becomes a$b; a lone one at the
      // end stays.
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out.push_back(v[i]);
    }
    return out;
  }
  return {};
}

// Inside single quotes only the quote itself is special, so it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace

std::string ServiceEnv(const std::string& key) {
  if (const char* v = std::getenv(key.c_str()); v && *v) return v;
  return FromEnvFile(key);
}

std::string RequireServiceEnv(const std::string& key) {
  std::string v = ServiceEnv(key);
  if (v.empty()) {
    // ADD_FAILURE only records the failure; the throw is what stops the caller from going on
    // without the value.
    ADD_FAILURE() << key << " is not set: start the service with scripts/services.sh start";
    throw std::runtime_error(key + " missing");
  }
  return v;
}

std::string RunSql(const std::string& db, const std::string& sql) {
  std::string cmd = "mariadb --no-defaults --protocol=TCP -h " +
                    ShellQuote(RequireServiceEnv("MYSQL_HOST")) + " -P " +
                    ShellQuote(RequireServiceEnv("MYSQL_PORT")) + " -u " +
                    ShellQuote(RequireServiceEnv("MYSQL_USER"));
  std::string pw = ServiceEnv("MYSQL_PASSWORD");
  // The option is left out for an empty password, because a bare -p makes the client prompt.
  if (!pw.empty()) cmd += " -p" + ShellQuote(pw);
  cmd += " -N -B";
  if (!db.empty()) cmd += " " + ShellQuote(db);
  // Merging standard error into the pipe puts the client's message into the exception below.
  cmd += " -e " + ShellQuote(sql) + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen mariadb");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (rc != 0) throw std::runtime_error("mariadb: " + out);
  return out;
}

std::string CreateTestDatabase() {
  static std::atomic<int> n{0};
  // The pid separates test processes and the counter separates databases within one, as in
  // binnacle_t_4711_0.
  std::string name = "binnacle_t_" + std::to_string(getpid()) + "_" + std::to_string(n++);
  RunSql("", "CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4");
  return name;
}

void DropTestDatabase(const std::string& name) {
  // ServerProcess calls this from its destructor, where an escaping exception would end the whole
  // test program.
  try {
    RunSql("", "DROP DATABASE IF EXISTS `" + name + "`");
  } catch (...) {
  }
}

}  // namespace testing_support

/*
 * Gives the LDAP integration tests their view of a real directory: the connection settings, the
 * entries ldapsearch finds there, and an address that refuses connections. Ldapsearch hands a
 * command to RunProgram, which spawns it and drains its output through a pipe, then parses the
 * returned LDIF line by line. A program that cannot start throws, while a non-zero exit or a
 * base64 value records a test failure and execution goes on, so the caller still gets a result.
 */
#include "ldap_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "support/services.h"

extern char** environ;

namespace binnacle_test {
namespace {

// Runs argv (no shell) and returns its standard output; fails the test on a non-zero exit.
std::string RunProgram(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The read loop ends only when no writer is left, so the parent's own copy of the write end has
  // to go first.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot run " + argv[0]);
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  // Waiting comes after the output is drained: a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0] << " failed: " << text;
  return text;
}

}  // namespace

TestDirectory TestDirectory::FromServices() {
  using testing_support::RequireServiceEnv;
  // The values fill the fields by position and all are strings, so a swapped pair would still
  // compile.
  return {RequireServiceEnv("LDAP_HOST"),     RequireServiceEnv("LDAP_BASEDN"),
          RequireServiceEnv("LDAP_BINDDN"),   RequireServiceEnv("LDAP_LIMITED_BINDDN"),
          RequireServiceEnv("LDAP_PASSWORD"), RequireServiceEnv("LDAP_LOG")};
}

std::vector<LdapsearchEntry> Ldapsearch(const TestDirectory& dir, const std::string& base,
                                        const std::string& filter) {
  // Wrapping is off because the parser below sees one line at a time.
  std::string out =
      RunProgram({"ldapsearch", "-x", "-LLL", "-o", "ldif-wrap=no", "-H", dir.Url(), "-D",
                  dir.binddn, "-w", dir.password, "-b", base, filter, "cn", "mail"});
  std::vector<LdapsearchEntry> entries;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // For "cn" the prefix is four characters, so "cn: Ann" yields "Ann"; "cn:: QW5u" does not
    // match it and falls through to the last branch.
    auto value = [&](const std::string& key) -> std::optional<std::string> {
      if (line.rfind(key + ": ", 0) != 0) return std::nullopt;
      return line.substr(key.size() + 2);
    };
    if (auto dn = value("dn")) {
      entries.push_back({*dn, "", ""});
    } else if (auto cn = value("cn"); cn && !entries.empty() && entries.back().cn.empty()) {
      entries.back().cn = *cn;
    } else if (auto mail = value("mail"); mail && !entries.empty() && entries.back().mail.empty()) {
      entries.back().mail = *mail;
    } else if (line.find(":: ") != std::string::npos) {
      ADD_FAILURE() << "base64 value in the test directory: " << line;
    }
  }
  return entries;
}

std::string UnusedLoopbackAddress() {
  for (int last = 200; last < 255; ++last) {
    std::string addr = "127.0.0." + std::to_string(last);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(389);
    inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // Saved at once, because close may overwrite errno.
    int err = errno;
    close(fd);
    if (rc != 0 && err == ECONNREFUSED) return addr;
  }
  ADD_FAILURE() << "every candidate loopback address has a listener on port 389";
  return "127.0.0.254";
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace binnacle_test

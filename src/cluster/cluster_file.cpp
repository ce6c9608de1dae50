/*
 * Builds the YAML cluster file from a cluster record and writes it under ./data. ClusterConfigFile
 * opens the sealed password into a local copy of the record, has ClusterFileYaml serialise that
 * copy, and writes the bytes with plain system calls. ClusterFileYaml emits the password exactly
 * as given, so it must receive the decrypted copy. The failures handled here come back as a
 * StepResult with its failed flag set.
 */
#include "cluster/cluster_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <vector>

#include "cluster/stages.h"
#include "util/secret_box.h"
#include "util/text.h"

namespace cluster {
namespace {

// Go's wording of system errors ("no such file or directory").
std::string ErrnoText(int e) {
  std::string s = std::strerror(e);
  // The cast is needed because tolower is undefined for negative char values.
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// A plain scalar that a YAML reader would take for a number, bool, null or time must be
// quoted, or the deployment tool reads a password "123456" as a number.
bool NeedsQuotes(const std::string& s) {
  static const std::regex kNonString(
      R"(^(|~|null|Null|NULL|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$)"
      R"(|^[-+]?(\.[0-9]+|[0-9][0-9_]*(\.[0-9_]*)?)([eE][-+]?[0-9]+)?$)"
      R"(|^[-+]?0(x[0-9a-fA-F_]+|o?[0-7_]+|b[01_]+)$)"
      R"(|^[-+]?\.(inf|Inf|INF)$|^\.(nan|NaN|NAN)$)"
      R"(|^[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?$)"
      R"(|^[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt ].*)?$)");
  return std::regex_search(s, kNonString);
}

void EmitString(YAML::Emitter& e, const std::string& s) {
  // The manipulator affects only the next scalar; other strings are left to the emitter's own
  // choice of style.
  if (NeedsQuotes(s)) e << YAML::DoubleQuoted;
  e << s;
}

void EmitHosts(YAML::Emitter& e, const std::vector<std::string>& ips, const char* role) {
  e << YAML::BeginMap;
  e << YAML::Key << "ips" << YAML::Value << YAML::BeginSeq;
  for (const auto& ip : ips) EmitString(e, ip);
  e << YAML::EndSeq;
  e << YAML::Key << "roles" << YAML::Value << YAML::BeginSeq << role << YAML::EndSeq;
  e << YAML::EndMap;
}

std::string DataPath(int64_t id, const char* ext) { return "./data/" + std::to_string(id) + ext; }

}  // namespace

std::string ClusterFileYaml(const models::Cluster& c) {
  auto masters = util::Split(c.MasterIpStr, ',');
  auto workers = util::Split(c.WorkerIpStr, ',');
  YAML::Emitter e;
  e << YAML::BeginMap;
  e << YAML::Key << "apiVersion" << YAML::Value << kClusterFileApiVersion;
  e << YAML::Key << "kind" << YAML::Value << "Cluster";
  e << YAML::Key << "metadata" << YAML::Value << YAML::BeginMap;
  e << YAML::Key << "name" << YAML::Value << c.Id;
  e << YAML::EndMap;
  e << YAML::Key << "spec" << YAML::Value << YAML::BeginMap;
  e << YAML::Key << "image" << YAML::Value;
  EmitString(e, c.Version);
  e << YAML::Key << "ssh" << YAML::Value << YAML::BeginMap;
  e << YAML::Key << "passwd" << YAML::Value;
  EmitString(e, c.Passwd);
  e << YAML::Key << "user" << YAML::Value;
  EmitString(e, c.User);
  e << YAML::EndMap;
  e << YAML::Key << "hosts" << YAML::Value << YAML::BeginSeq;
  EmitHosts(e, masters, "master");
  // With no workers the first piece is empty and the "node" entry is left out. Calling front()
  // relies on Split returning at least one piece, even for an empty list.
  if (!workers.front().empty()) EmitHosts(e, workers, "node");
  e << YAML::EndSeq;
  e << YAML::EndMap;
  e << YAML::EndMap;
  // The emitter records an error as state instead of throwing, so one check at the end covers all
  // the writes above.
  if (!e.good()) throw std::runtime_error("yaml: " + e.GetLastError());
  std::string out = e.c_str();
  out.push_back('\n');
  return out;
}

StepResult ClusterConfigFile(const models::Cluster& c) {
  // The deployment tool reads the password from the file: decrypt it here, and only here.
  models::Cluster plain = c;
  try {
    plain.Passwd = util::OpenSecret(c.Passwd);
  } catch (const util::SecretError& e) {
    return {"配置文件生成出错", e.what(), true};
  }
  std::string text;
  try {
    // Serialising comes before the open, because O_TRUNC empties an existing file; a failure here
    // leaves the old one as it was.
    text = ClusterFileYaml(plain);
  } catch (const std::exception& e) {
    return {"yaml序列化错误", e.what(), true};
  }
  const std::string path = DataPath(c.Id, ".yaml");
  // The file holds the SSH password: owner only, also when an older file was looser.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  // O_NOFOLLOW makes the open fail when the file name itself is a symbolic link.
  if (fd < 0) return {"创建配置文件出错", "open " + path + ": " + ErrnoText(errno), true};
  if (fchmod(fd, 0600) != 0) {
    // Saved first, since close may overwrite errno.
    int e = errno;
    close(fd);
    return {"创建配置文件出错", "chmod " + path + ": " + ErrnoText(e), true};
  }
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the data: if 200 of 500 bytes went out, the next call starts
    // at offset 200 with 300 left. A return of zero is reported as EIO, so the loop cannot spin.
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = n < 0 ? errno : EIO;
      close(fd);
      return {"配置文件生成出错", "write " + path + ": " + ErrnoText(e), true};
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so success is not returned before it.
  if (close(fd) != 0) return {"配置文件生成出错", "close " + path + ": " + ErrnoText(errno), true};
  return {kDeployOk, "", false};
}

}  // namespace cluster

#include "nodeops/ssh_client.h"

#include <openssl/evp.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "util/config.h"
#include "util/log.h"

namespace nodeops {
namespace {

constexpr size_t kMaxKeyFile = 64 * 1024;

std::string HomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return found->pw_dir;
  }
  throw std::runtime_error("$HOME is not defined");
}

std::string ReadKey(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
  std::string data(kMaxKeyFile + 1, '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  if (in.bad()) throw std::runtime_error("read " + path + ": read error");
  data.resize(static_cast<size_t>(in.gcount()));
  if (data.size() > kMaxKeyFile) throw std::runtime_error("read " + path + ": file too large");
  return data;
}

std::string Unbase64(const std::string& body) {
  std::string clean;
  for (char c : body) {
    if (!std::isspace(static_cast<unsigned char>(c))) clean.push_back(c);
  }
  if (clean.empty() || clean.size() % 4 != 0) return "";
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return "";
  size_t pad = clean.ends_with("==") ? 2 : clean.ends_with('=') ? 1 : 0;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace

std::string ExpandHome(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  if (path.size() > 1 && path[1] != '/') {
    throw std::runtime_error("cannot expand user-specific home dir");
  }
  return HomeDir() + path.substr(1);
}

std::string CheckUnencryptedPrivateKey(const std::string& key) {
  static const std::string kBegin = "-----BEGIN ";
  size_t b = key.find(kBegin);
  if (b == std::string::npos) return "ssh: no key found";
  size_t type_end = key.find("-----", b + kBegin.size());
  if (type_end == std::string::npos) return "ssh: no key found";
  std::string type = key.substr(b + kBegin.size(), type_end - b - kBegin.size());
  std::string end_line = "-----END " + type + "-----";
  size_t body_start = type_end + 5;
  size_t e = key.find(end_line, body_start);
  if (e == std::string::npos) return "ssh: no key found";
  std::string body = key.substr(body_start, e - body_start);
  if (type == "OPENSSH PRIVATE KEY") {
    // "openssh-key-v1\0", then the cipher's name as an SSH string.
    static const std::string kMagic("openssh-key-v1\0", 15);
    std::string raw = Unbase64(body);
    if (raw.size() < kMagic.size() + 4 || raw.compare(0, kMagic.size(), kMagic) != 0) {
      return "ssh: invalid openssh private key format";
    }
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data()) + kMagic.size();
    size_t len = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
    if (raw.size() < kMagic.size() + 4 + len) return "ssh: invalid openssh private key format";
    std::string cipher = raw.substr(kMagic.size() + 4, len);
    return cipher == "none" ? "" : "ssh: this private key is passphrase protected";
  }
  if (type == "ENCRYPTED PRIVATE KEY" || body.find("ENCRYPTED") != std::string::npos) {
    return "ssh: this private key is passphrase protected";
  }
  if (type == "RSA PRIVATE KEY" || type == "EC PRIVATE KEY" || type == "DSA PRIVATE KEY" ||
      type == "PRIVATE KEY") {
    return "";
  }
  return "ssh: unsupported key type \"" + type + "\"";
}

std::unique_ptr<ssh::Session> NewSshClient(const util::Config& conf, const models::Node& node) {
  std::string key_path = conf.String("privatekey_file");
  LOG_INFO("SSH info:", node.IpAddress, key_path);
  std::string path;
  try {
    path = ExpandHome(key_path);
  } catch (const std::exception& e) {
    LOG_ERROR("find key's home dir failed", e.what());
    return nullptr;
  }
  std::string key;
  try {
    key = ReadKey(path);
  } catch (const std::exception& e) {
    LOG_ERROR("ssh key file read failed", e.what());
    return nullptr;
  }
  if (std::string why = CheckUnencryptedPrivateKey(key); !why.empty()) {
    LOG_ERROR("ssh key signer failed", why);
    return nullptr;
  }
  ssh::ConnectOptions o;
  o.user = node.User;
  o.host = node.IpAddress;
  o.port = static_cast<int>(node.Port);
  o.key_data = std::move(key);
  o.known_hosts_file = conf.String("known_hosts_file");
  o.request_pty = false;
  try {
    return ssh::Connect(o);
  } catch (const std::exception& e) {
    LOG_ERROR("Failed to ssh connect: ", node.IpAddress, node.User, "login type:", "key",
              "Error:", e.what());
    return nullptr;
  }
}

RemoteOutput SshAndExec(const std::string& host, const std::string& user,
                        const std::string& key_file, const std::string& known_hosts_file, int port,
                        const std::string& command, std::chrono::milliseconds timeout) {
  if (key_file.empty()) {
    // Without a key SshConnect would log in with an empty password.
    return {"", "ssh: no private key configured (privatekey_file): no login attempted"};
  }
  std::unique_ptr<ssh::Session> session;
  try {
    // "~" as in NewSshClient, so one configured key path serves both.
    session = ssh::SshConnect(user, "", host, ExpandHome(key_file), port, {}, known_hosts_file);
  } catch (const std::exception& e) {
    LOG_ERROR("ssh to host failed:", host, e.what());
    return {"", e.what()};
  }
  RemoteOutput out;
  try {
    ssh::ExecResult r = session->Exec(command, timeout);
    out.output = std::move(r.output);
    if (r.exit_status < 0) {
      out.error = "wait: remote command exited without exit status or exit signal";
    } else if (r.exit_status != 0) {
      out.error = "Process exited with status " + std::to_string(r.exit_status);
    }
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

}  // namespace nodeops

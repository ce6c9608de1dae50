/*
 * Builds a Config from kubeconfig YAML or from a pod's environment and mounted service account
 * files. The kubeconfig loaders share one path: MergeFile collects raw entries from one or more
 * files into a RawConfig, then Resolve picks a context, checks its user and cluster, and reads or
 * decodes the credentials. Merging happens in priority order because the first entry of a name is
 * kept. InClusterConfig bypasses both steps and fills the Config directly. Failures detected here
 * surface as ConfigError, and NormalizeHost is a separate step that turns the host text into a
 * URL.
 */
#include "kube/config.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "json/writer.h"
#include "kube/yaml_to_json.h"
#include "util/text.h"

#ifndef BINNACLE_VERSION
#define BINNACLE_VERSION "UNKNOWN"
#endif

namespace kube {

namespace fs = std::filesystem;

std::string DefaultUserAgent() {
  // The macro can be defined and still be empty, so that case falls back to the same "UNKNOWN" as
  // an undefined one.
  std::string_view v = BINNACLE_VERSION;
  return "binnacle/" + std::string(v.empty() ? "UNKNOWN" : v);
}

namespace {

// Go's wording of an errno ("no such file or directory").
std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  // The cast to unsigned char is needed because std::tolower has undefined behaviour for negative
  // char values.
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// Reads a whole file; throws ConfigError "open <path>: <errno text>" as Go prints it.
std::string ReadFileOrThrow(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // errno is read straight after the failed open; another library call in between could overwrite
  // it.
  if (!in) throw ConfigError(fmt::format("open {}: {}", path, ErrnoText(errno)));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Accepts the standard and the URL-safe alphabet alike: '-' counts as '+' and '_' as '/'. Anything
// else gives -1, which Base64Decode turns into an error.
int B64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// Standard base64 (line breaks allowed, padding optional).
std::string Base64Decode(std::string_view in, std::string_view what) {
  std::string out;
  // acc collects six bits per character and bits counts those not yet written out. For "TWE=",
  // T=19 and W=22 give 1238 with 12 bits; shifting right by 4 yields 77, 'M', and leaves 4 bits.
  // E=4 makes 10 bits, which yields 97, 'a', and leaves 2 bits that are dropped. Old high bits may
  // overflow out of acc, since the mask keeps just the lowest eight after the shift.
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    if (c == '=') break;
    int v = B64Value(c);
    // The reported position counts skipped whitespace too, so it is an index into the text as
    // given.
    if (v < 0) throw ConfigError(fmt::format("{}: illegal base64 data at input byte {}", what, i));
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

std::string Base64Encode(std::string_view in) {
  static const char* kTable = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += kTable[(n >> 18) & 63];
    out += kTable[(n >> 12) & 63];
    out += kTable[(n >> 6) & 63];
    out += kTable[n & 63];
  }
  // One or two bytes may remain, and padding fills the group to four characters. A lone "M" (77)
  // becomes 77 << 16, whose top two six-bit groups are 19 and 16, giving "TQ==".
  if (i + 1 == in.size()) {
    uint32_t n = uint8_t(in[i]) << 16;
    out += kTable[(n >> 18) & 63];
    out += kTable[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += kTable[(n >> 18) & 63];
    out += kTable[(n >> 12) & 63];
    out += kTable[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string Absolute(const std::string& path, const std::string& dir) {
  // An empty path stays empty, so "not set" is never mistaken for the directory itself. With dir
  // "/home/u/.kube", "../pki/ca.crt" becomes "/home/u/pki/ca.crt"; the normalisation works on the
  // text alone and does not follow symlinks.
  if (path.empty() || path[0] == '/' || dir.empty()) return path;
  return (fs::path(dir) / path).lexically_normal().string();
}

// A missing key, a null and a map or list all come back as "", so callers cannot tell an absent
// value from an empty one.
std::string Str(const YAML::Node& n, const char* key) {
  YAML::Node v = n[key];
  if (!v || v.IsNull() || !v.IsScalar()) return "";
  return v.as<std::string>();
}

bool Bool(const YAML::Node& n, const char* key) {
  YAML::Node v = n[key];
  if (!v || !v.IsScalar()) return false;
  std::string s = util::ToLower(v.as<std::string>());
  // Other spellings, "1" and "y" included, count as false.
  return s == "true" || s == "yes" || s == "on";
}

// A cluster entry as written: file paths are still relative and the data still base64. dir is the
// directory of the file that held the entry, because after a merge each entry's relative paths
// must resolve against its own file.
struct RawCluster {
  std::string dir;
  std::string server, ca_file, ca_data, tls_server_name, exec_extension_json;
  bool insecure = false;
  bool disable_compression = false;
};

struct RawUser {
  std::string dir;
  std::string cert_file, cert_data, key_file, key_data, token, token_file, username, password;
  // Tells an exec block with empty fields from no block at all, so Resolve can report the missing
  // command or apiVersion.
  bool has_exec = false;
  ExecConfig exec;
};

struct RawContext {
  std::string cluster, user, namespace_name;
};

// Accumulates across MergeFile calls, keyed by entry name. Nothing is checked across the maps
// here; a context may name a user or cluster that a later file supplies, or that does not exist
// until Resolve reports it.
struct RawConfig {
  std::optional<std::string> current_context;
  std::map<std::string, RawCluster> clusters;
  std::map<std::string, RawUser> users;
  std::map<std::string, RawContext> contexts;
};

// Adds one file's entries; entries and values already present win (kubectl's merge).
void MergeFile(RawConfig& cfg, std::string_view text, const std::string& dir,
               const std::string& source) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    throw ConfigError(fmt::format("error loading config file \"{}\": {}", source, e.what()));
  }
  // An empty file is valid and contributes nothing.
  if (!root || root.IsNull()) return;
  if (!root.IsMap()) {
    throw ConfigError(fmt::format("error loading config file \"{}\": not a kubeconfig", source));
  }
  try {
    std::string cc = Str(root, "current-context");
    // An empty current-context does not claim the slot, so a later file can still set it.
    if (!cfg.current_context && !cc.empty()) cfg.current_context = cc;
    for (const auto& item : root["clusters"]) {
      std::string name = Str(item, "name");
      // The earlier entry is kept whole: fields it lacks are not filled in from this one. The same
      // test makes the first of two equal names within one file win.
      if (cfg.clusters.count(name)) continue;
      const YAML::Node c = item["cluster"];
      RawCluster rc;
      rc.dir = dir;
      if (c && c.IsMap()) {
        rc.server = Str(c, "server");
        rc.ca_file = Str(c, "certificate-authority");
        rc.ca_data = Str(c, "certificate-authority-data");
        rc.tls_server_name = Str(c, "tls-server-name");
        rc.insecure = Bool(c, "insecure-skip-tls-verify");
        rc.disable_compression = Bool(c, "disable-compression");
        for (const auto& ext : c["extensions"]) {
          if (Str(ext, "name") == "client.authentication.k8s.io/exec" && ext["extension"]) {
            // Kept as JSON text until Resolve hands it to the exec settings of the chosen user. If
            // several extensions carry this name, the last one stays.
            rc.exec_extension_json = YamlToJson(ext["extension"]).Dump();
          }
        }
      }
      cfg.clusters.emplace(name, std::move(rc));
    }
    for (const auto& item : root["users"]) {
      std::string name = Str(item, "name");
      if (cfg.users.count(name)) continue;
      const YAML::Node u = item["user"];
      RawUser ru;
      ru.dir = dir;
      if (u && u.IsMap()) {
        ru.cert_file = Str(u, "client-certificate");
        ru.cert_data = Str(u, "client-certificate-data");
        ru.key_file = Str(u, "client-key");
        ru.key_data = Str(u, "client-key-data");
        ru.token = Str(u, "token");
        ru.token_file = Str(u, "tokenFile");
        ru.username = Str(u, "username");
        ru.password = Str(u, "password");
        if (const YAML::Node e = u["exec"]; e && e.IsMap()) {
          ru.has_exec = true;
          ru.exec.api_version = Str(e, "apiVersion");
          ru.exec.command = Str(e, "command");
          for (const auto& a : e["args"]) ru.exec.args.push_back(a.as<std::string>());
          for (const auto& v : e["env"]) ru.exec.env.emplace_back(Str(v, "name"), Str(v, "value"));
          ru.exec.interactive_mode = Str(e, "interactiveMode");
          // Only v1beta1 gets a default. For other API versions the mode stays empty, and Resolve
          // then refuses the configuration if this user is selected.
          if (ru.exec.interactive_mode.empty() &&
              ru.exec.api_version == "client.authentication.k8s.io/v1beta1") {
            ru.exec.interactive_mode = "IfAvailable";
          }
          ru.exec.provide_cluster_info = Bool(e, "provideClusterInfo");
          ru.exec.install_hint = Str(e, "installHint");
        }
      }
      cfg.users.emplace(name, std::move(ru));
    }
    for (const auto& item : root["contexts"]) {
      std::string name = Str(item, "name");
      if (cfg.contexts.count(name)) continue;
      const YAML::Node c = item["context"];
      RawContext rc;
      if (c && c.IsMap()) {
        rc.cluster = Str(c, "cluster");
        rc.user = Str(c, "user");
        rc.namespace_name = Str(c, "namespace");
      }
      cfg.contexts.emplace(name, std::move(rc));
    }
  } catch (const YAML::Exception& e) {
    // Covers yaml-cpp errors raised while walking the tree, such as an exec argument that is not a
    // scalar, so callers see the same error type as for a syntax error.
    throw ConfigError(fmt::format("error loading config file \"{}\": {}", source, e.what()));
  }
}

// Opens the file just to probe it; the contents are read later. *why is written on failure only.
bool FileReadable(const std::string& path, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (in) return true;
  *why = fmt::format("open {}: {}", path, ErrnoText(errno));
  return false;
}

[[noreturn]] void ThrowInvalid(const std::vector<std::string>& errs) {
  // A single problem is printed bare, several as "[a, b]". Callers must pass at least one.
  if (errs.size() == 1) throw ConfigError("invalid configuration: " + errs[0]);
  std::string all;
  for (const auto& e : errs) all += (all.empty() ? "" : ", ") + e;
  throw ConfigError("invalid configuration: [" + all + "]");
}

Config Resolve(const RawConfig& raw, const LoadOptions& opts, const std::string& source) {
  // Problems are gathered here and thrown together, so one attempt shows all that the checks
  // found. Lookups that fail leave an empty user or cluster behind, which lets the later checks
  // still run.
  std::vector<std::string> errs;
  // A context given in the options beats current-context. With neither, ctx stays empty, which is
  // no error in itself: a server from the options can still make the result usable.
  std::string context_name = opts.context.empty() ? raw.current_context.value_or("") : opts.context;
  RawContext ctx;
  if (!context_name.empty()) {
    auto it = raw.contexts.find(context_name);
    if (it == raw.contexts.end()) {
      errs.push_back("context was not found for specified context: " + context_name);
    } else {
      ctx = it->second;
    }
  }
  RawUser user;
  if (!ctx.user.empty()) {
    auto it = raw.users.find(ctx.user);
    if (it == raw.users.end()) {
      errs.push_back(
          fmt::format("user \"{}\" was not found for context \"{}\"", ctx.user, context_name));
    } else {
      user = it->second;
    }
  }
  RawCluster cluster;
  if (!ctx.cluster.empty()) {
    auto it = raw.clusters.find(ctx.cluster);
    if (it == raw.clusters.end()) {
      errs.push_back(fmt::format("cluster \"{}\" was not found for context \"{}\"", ctx.cluster,
                                 context_name));
    } else {
      cluster = it->second;
    }
  }
  // Replaces the server alone; the CA, TLS name and other settings of the context's cluster stay.
  // It must come before the emptiness check below, so that a server given in the options counts as
  // configuration.
  if (!opts.server.empty()) cluster.server = opts.server;

  // The user's credentials.
  const std::string& uname = ctx.user;
  std::vector<std::string> methods;
  // An inline token and a token file count as one method. Client certificates and exec plugins are
  // not counted, so they may be combined with a token or a password.
  if (!user.token.empty() || !user.token_file.empty()) methods.push_back("token");
  if (!user.username.empty() || !user.password.empty()) methods.push_back("basicAuth");
  std::string why;
  if (!user.cert_file.empty() || !user.cert_data.empty()) {
    // Despite the word "override" in the message, setting both is an error and the configuration
    // is refused.
    if (!user.cert_file.empty() && !user.cert_data.empty()) {
      errs.push_back(fmt::format(
          "client-cert-data and client-cert are both specified for {}. client-cert-data will "
          "override.",
          uname));
    }
    if (!user.key_file.empty() && !user.key_data.empty()) {
      errs.push_back(fmt::format(
          "client-key-data and client-key are both specified for {}; client-key-data will "
          "override",
          uname));
    }
    if (user.key_file.empty() && user.key_data.empty()) {
      errs.push_back(fmt::format(
          "client-key-data or client-key must be specified for {} to use the clientCert "
          "authentication method.",
          uname));
    }
    // Probing now puts an unreadable file in the combined list instead of failing alone at the
    // later read.
    if (!user.cert_file.empty() && !FileReadable(Absolute(user.cert_file, user.dir), &why)) {
      errs.push_back(fmt::format("unable to read client-cert {} for {} due to {}",
                                 Absolute(user.cert_file, user.dir), uname, why));
    }
    if (!user.key_file.empty() && !FileReadable(Absolute(user.key_file, user.dir), &why)) {
      errs.push_back(fmt::format("unable to read client-key {} for {} due to {}",
                                 Absolute(user.key_file, user.dir), uname, why));
    }
  }
  if (user.has_exec) {
    if (user.exec.command.empty()) {
      errs.push_back(
          fmt::format("command must be specified for {} to use exec authentication plugin", uname));
    }
    if (user.exec.api_version.empty()) {
      errs.push_back(fmt::format(
          "apiVersion must be specified for {} to use exec authentication plugin", uname));
    }
    for (const auto& [k, v] : user.exec.env) {
      if (k.empty()) {
        errs.push_back(fmt::format(
            "env variable name must be specified for {} to use exec authentication plugin", uname));
      }
    }
    const std::string& mode = user.exec.interactive_mode;
    if (mode.empty()) {
      errs.push_back(fmt::format(
          "interactiveMode must be specified for {} to use exec authentication plugin", uname));
    } else if (mode != "Never" && mode != "IfAvailable" && mode != "Always") {
      errs.push_back(fmt::format("invalid interactiveMode for {}: \"{}\"", uname, mode));
    }
  }
  if (methods.size() > 1) {
    // methods holds at most two entries, so naming the first two lists them all, as in "found
    // [token basicAuth]".
    errs.push_back(fmt::format(
        "more than one authentication method found for {}; found [{}], only one is allowed", uname,
        methods[0] + " " + methods[1]));
  }

  // The cluster.
  bool cluster_empty = cluster.server.empty() && cluster.ca_file.empty() &&
                       cluster.ca_data.empty() && cluster.tls_server_name.empty() &&
                       !cluster.insecure;
  // disable_compression is left out of the test, so a cluster that sets nothing else still counts
  // as empty. The message depends on errs, which is why this runs after the context and user
  // checks.
  if (cluster_empty) {
    // Nothing at all: the Go client's "no configuration" when that is the only problem.
    if (errs.empty()) {
      errs.push_back(
          "no configuration has been provided, try setting KUBERNETES_MASTER environment "
          "variable");
    } else {
      errs.push_back("cluster has no server defined");
    }
  } else if (cluster.server.empty()) {
    errs.push_back(ctx.cluster.empty()
                       ? std::string("default cluster has no server defined")
                       : fmt::format("no server found for cluster \"{}\"", ctx.cluster));
  }
  if (!cluster.ca_file.empty() && !cluster.ca_data.empty()) {
    errs.push_back(fmt::format(
        "certificate-authority-data and certificate-authority are both specified for {}. "
        "certificate-authority-data will override.",
        ctx.cluster));
  }
  if (!cluster.ca_file.empty() && !FileReadable(Absolute(cluster.ca_file, cluster.dir), &why)) {
    errs.push_back(fmt::format("unable to read certificate-authority {} for {} due to {}",
                               Absolute(cluster.ca_file, cluster.dir), ctx.cluster, why));
  }
  // Nothing is decoded or loaded into the Config before this point. From here on, the first
  // failure, such as bad base64, throws by itself.
  if (!errs.empty()) ThrowInvalid(errs);

  Config c;
  c.source = source;
  c.host = cluster.server;
  c.insecure = cluster.insecure;
  c.disable_compression = cluster.disable_compression;
  c.tls_server_name = cluster.tls_server_name;
  // Inline data is base64 and gets decoded, while a file is taken as its raw bytes. The same
  // pattern follows for the certificate and the key, with inline data going first.
  if (!cluster.ca_data.empty()) {
    c.ca_pem = Base64Decode(cluster.ca_data, "certificate-authority-data");
  } else if (!cluster.ca_file.empty()) {
    c.ca_pem = ReadFileOrThrow(Absolute(cluster.ca_file, cluster.dir));
  }
  if (!user.cert_data.empty()) {
    c.cert_pem = Base64Decode(user.cert_data, "client-certificate-data");
  } else if (!user.cert_file.empty()) {
    c.cert_pem = ReadFileOrThrow(Absolute(user.cert_file, user.dir));
  }
  if (!user.key_data.empty()) {
    c.key_pem = Base64Decode(user.key_data, "client-key-data");
  } else if (!user.key_file.empty()) {
    c.key_pem = ReadFileOrThrow(Absolute(user.key_file, user.dir));
  }
  c.bearer_token = user.token;
  // The path is recorded even when an inline token is present; bearer_token then holds the inline
  // text and the file is not read here.
  if (!user.token_file.empty()) {
    c.bearer_token_file = Absolute(user.token_file, user.dir);
    if (user.token.empty()) c.bearer_token = ReadFileOrThrow(c.bearer_token_file);
  }
  c.username = user.username;
  c.password = user.password;
  if (user.has_exec) {
    ExecConfig e = user.exec;
    // A command with a slash is a path relative to the kubeconfig: "./bin/login" in
    // "/home/u/.kube" becomes "/home/u/.kube/bin/login". A bare name such as "login" is left as
    // written, since joining it to the directory would turn it into a path.
    if (e.command.find('/') != std::string::npos) e.command = Absolute(e.command, user.dir);
    e.cluster_config_json = cluster.exec_extension_json;
    c.exec = std::move(e);
  }
  // Assigned only when set, so that a context without a namespace leaves Config's initial value in
  // place.
  if (!ctx.namespace_name.empty()) c.namespace_name = ctx.namespace_name;
  c.user_agent = DefaultUserAgent();
  return c;
}

std::string DirOf(const std::string& path) {
  // Made absolute first because the parent of a plain "config" is "", which Absolute takes as "no
  // directory" and would leave relative paths unresolved.
  fs::path p = fs::absolute(fs::path(path));
  return p.parent_path().string();
}

}  // namespace

std::string EncodeBase64ForExec(std::string_view pem);  // used by exec_credential.cpp
// Defined outside the unnamed namespace to have external linkage; Base64Encode itself cannot be
// reached from another source file.
std::string EncodeBase64ForExec(std::string_view pem) { return Base64Encode(pem); }

Config LoadKubeconfigText(std::string_view yaml, const std::string& dir, const LoadOptions& opts) {
  RawConfig raw;
  // "<text>" appears only in load errors; the resulting Config has an empty source. An empty dir
  // leaves relative paths as they are, to be opened against the working directory.
  MergeFile(raw, yaml, dir, "<text>");
  return Resolve(raw, opts, "");
}

Config LoadKubeconfig(const std::string& path, const LoadOptions& opts) {
  std::error_code ec;
  // The error_code overload does not throw, so a path that cannot be examined is also reported as
  // missing. A file named explicitly has to exist, unlike those in LoadKubeconfigFiles.
  if (!fs::exists(path, ec)) {
    throw ConfigError(fmt::format("stat {}: {}", path, ErrnoText(ENOENT)));
  }
  std::string text = ReadFileOrThrow(path);
  RawConfig raw;
  MergeFile(raw, text, DirOf(path), path);
  return Resolve(raw, opts, path);
}

Config LoadKubeconfigFiles(const std::vector<std::string>& paths, const LoadOptions& opts) {
  RawConfig raw;
  std::string source;
  std::vector<std::string> seen;
  for (const auto& p : paths) {
    // Empty items come from lists like "a::b". Duplicates are recognised by exact text, so two
    // spellings of one path are both read, and the second adds nothing because its entries are
    // already present.
    if (p.empty() || std::find(seen.begin(), seen.end(), p) != seen.end()) continue;
    seen.push_back(p);
    std::ifstream in(p, std::ios::binary);
    if (!in) continue;  // missing files are skipped, as kubectl does
    std::ostringstream ss;
    ss << in.rdbuf();
    MergeFile(raw, ss.str(), DirOf(p), p);
    // Names the first file that could be opened, even if the chosen context came from a later one.
    // If none could be, raw stays empty and Resolve decides whether the options suffice.
    if (source.empty()) source = p;
  }
  return Resolve(raw, opts, source);
}

Config LoadDefaultKubeconfig(const LoadOptions& opts) {
  const char* env = std::getenv("KUBECONFIG");
  // A non-empty KUBECONFIG replaces the file under HOME entirely; there is no fallback to it when
  // the listed files are missing.
  if (env && *env) return LoadKubeconfigFiles(util::Split(env, ':'), opts);
  const char* home = std::getenv("HOME");
  std::vector<std::string> paths;
  if (home && *home) paths.push_back(std::string(home) + "/.kube/config");
  return LoadKubeconfigFiles(paths, opts);
}

Config InClusterConfig(const std::string& root) {
  const char* host = std::getenv("KUBERNETES_SERVICE_HOST");
  const char* port = std::getenv("KUBERNETES_SERVICE_PORT");
  if (!host || !*host || !port || !*port) {
    throw ConfigError(
        "unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and "
        "KUBERNETES_SERVICE_PORT must be defined");
  }
  std::string dir = root;
  // An empty root becomes "/", giving the usual absolute mount path; another root, such as
  // "/tmp/x", puts the same tree below it.
  if (dir.empty() || dir.back() != '/') dir += '/';
  dir += "var/run/secrets/kubernetes.io/serviceaccount/";
  Config c;
  c.source = "in-cluster";
  std::string h = host;
  if (h.find(':') != std::string::npos) h = "[" + h + "]";  // IPv6 literal
  c.host = "https://" + h + ":" + port;
  c.bearer_token_file = dir + "token";
  // Unlike the CA, the token is required, and a failed read throws. Surrounding whitespace such as
  // a final newline is trimmed so that it does not become part of the token.
  c.bearer_token = std::string(util::TrimSpace(ReadFileOrThrow(c.bearer_token_file)));
  // A missing CA is not fatal (the Go client logs it and goes on with the system roots).
  std::ifstream ca(dir + "ca.crt", std::ios::binary);
  if (ca) {
    std::ostringstream ss;
    ss << ca.rdbuf();
    c.ca_pem = ss.str();
  }
  const char* pod_ns = std::getenv("POD_NAMESPACE");
  // The environment variable takes precedence over the mounted file. Only the first line of that
  // file is used, and if it is missing or blank the namespace keeps Config's initial value.
  if (pod_ns && *pod_ns) {
    c.namespace_name = pod_ns;
  } else {
    std::ifstream ns(dir + "namespace");
    std::string text;
    if (ns && std::getline(ns, text) && !util::TrimSpace(text).empty()) {
      c.namespace_name = std::string(util::TrimSpace(text));
    }
  }
  c.user_agent = DefaultUserAgent();
  return c;
}

std::string NormalizeHost(const Config& c) {
  std::string h(util::TrimSpace(c.host));
  if (h.empty()) throw ConfigError("host must be a URL or a host:port pair");
  if (h.rfind("https://", 0) == 0 || h.rfind("http://", 0) == 0) {
    // fine
  } else if (h.find("://") != std::string::npos) {
    throw ConfigError(fmt::format("host must be a URL or a host:port pair: \"{}\"", h));
  } else {
    bool tls = c.HasCA() || c.HasCert() || c.insecure;
    h = (tls ? "https://" : "http://") + h;
  }
  while (h.size() > 8 && h.back() == '/') h.pop_back();
  return h;
}

}  // namespace kube

// kubesim: a Kubernetes API simulator for tests, benchmarks and the demo.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "api.h"
#include "base64.h"
#include "exec.h"
#include "faults.h"
#include "fixtures.h"
#include "pki.h"
#include "server.h"
#include "sidecar.h"
#include "store.h"

namespace {

// Turns the command line into a running HTTPS server and hands clients what they need to reach it.
// Options are parsed into one struct; from it come the state directory and certificates, the
// object store with its contents, the fault rules, the accepted credentials, and the API with its
// handlers. The server is built last because it takes the results of those steps. Its port then
// goes into the kubeconfig files, the optional port file and the line on stdout, in that order,
// before the run loop is entered.
const char* kUsage = R"(usage: kubesim [options]

A Kubernetes API simulator speaking HTTPS on loopback.

  --addr ADDR                 listen address (default 127.0.0.1)
  --port N                    port; 0 (default) lets the OS pick. The line
                              "kubesim listening on https://ADDR:PORT" is printed on stdout.
  --port-file FILE            also write the port number to FILE once listening
  --dir DIR                   state directory (default ./kubesim-state): ca.crt, ca.key,
                              server.crt/.key, client.crt/.key, token, kubeconfig
                              (client certificate), kubeconfig-token (bearer token)
  --ca-cert FILE --ca-key FILE
                              use this CA instead of generating DIR/ca.crt
  --fixtures DIR              load the YAML/JSON manifests of DIR (repeatable)
  --synthetic-nodes N         add N nodes
  --synthetic-pods M          add M pods in deployments/replica sets of ~10 pods
  --synthetic-events K        add K events about those pods
  --no-batch-v1beta1          act as a 1.25+ server: batch/v1beta1 is not served
  --apiextensions-version V   preferred version advertised for apiextensions.k8s.io
                              (v1, default, or v1beta1)
  --faults FILE               fault rules, one per line (re-read when the file changes)
  --fault RULE                a fault rule (repeatable):
                                "METHOD PATH-GLOB CODE REASON [MESSAGE]" answers that Status,
                                "METHOD PATH-GLOB raw=CODE [BODY]" answers that code
                                with BODY as plain text,
                                "METHOD PATH-GLOB delay=MS" delays the answer.
                              METHOD may be *; in PATH-GLOB '*' stays in one path segment,
                              '**' crosses segments.
  --sidecar-time T            end of the metrics sidecar's series, in seconds since the
                              epoch (default: the current minute)
  --sidecar-latency MS        how long each of the sidecar's metric answers takes (it holds
                              a worker thread meanwhile)
  --token TOKEN               an additional accepted bearer token (repeatable)
  --users FILE                basic-auth users, lines "user:password"
  --server-version V          version reported by /version (default v1.32.4)
  --threads N                 worker threads (default 4)
  --verbose                   log every request on stderr
  --help                      this text

Authentication: a client certificate signed by the CA, or "Authorization: Bearer" with a
known token, or basic auth of a --users entry; otherwise 401 Unauthorized. /version,
/healthz, /livez and /readyz answer without authentication, as on most clusters.
)";

// Parsed options, with the defaults the usage text promises; the two must be changed together. For
// the file options, an empty string means the option was not given.
struct Args {
  std::string addr = "127.0.0.1";
  unsigned short port = 0;
  std::string port_file;
  std::string dir = "kubesim-state";
  std::string ca_cert, ca_key;
  std::vector<std::string> fixtures;
  ksim::SynthOptions synth;
  bool batch_v1beta1 = true;
  std::string apiext_version = "v1";
  std::string faults_file;
  std::vector<std::string> faults;
  std::vector<std::string> tokens;
  std::string users_file;
  std::string server_version = "v1.32.4";
  int threads = 4;
  bool verbose = false;
  ksim::SidecarOptions sidecar;
};

// Accepts both "--name value" and "--name=value". A repeated option overwrites its earlier value,
// except for the ones kept in vectors, which append. Throws std::invalid_argument on bad input and
// does not return at all for help.
Args Parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    std::string v;
    // Only the first '=' splits, so "--token=a=b" gives the name "--token" and the value "a=b".
    if (size_t eq = k.find('='); k.rfind("--", 0) == 0 && eq != std::string::npos) {
      v = k.substr(eq + 1);
      k = k.substr(0, eq);
    } else if (k != "--help" && k != "-h" && k != "--no-batch-v1beta1" && k != "--verbose") {
      // Every option outside the list in the condition above consumes the next argument, whatever
      // it looks like and before its name is checked. A new option without a value must join that
      // list, or it would swallow its neighbour.
      if (i + 1 >= argc) throw std::invalid_argument("missing value for " + k);
      v = argv[++i];
    }
    // Captures k after any "=value" has been cut off, so the message names just the option.
    // Malformed and out-of-range numbers end in the same error.
    auto num = [&](const std::string& s) {
      try {
        return std::stoi(s);
      } catch (...) {
        throw std::invalid_argument("not a number for " + k + ": " + s);
      }
    };
    if (k == "--help" || k == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else if (k == "--addr")
      a.addr = v;
    else if (k == "--port")
      a.port = static_cast<unsigned short>(num(v));
    else if (k == "--port-file")
      a.port_file = v;
    else if (k == "--dir")
      a.dir = v;
    else if (k == "--ca-cert")
      a.ca_cert = v;
    else if (k == "--ca-key")
      a.ca_key = v;
    else if (k == "--fixtures")
      a.fixtures.push_back(v);
    else if (k == "--synthetic-nodes")
      a.synth.nodes = num(v);
    else if (k == "--synthetic-pods")
      a.synth.pods = num(v);
    else if (k == "--synthetic-events")
      a.synth.events = num(v);
    else if (k == "--no-batch-v1beta1")
      a.batch_v1beta1 = false;
    else if (k == "--apiextensions-version") {
      if (v != "v1" && v != "v1beta1")
        throw std::invalid_argument("--apiextensions-version must be v1 or v1beta1");
      a.apiext_version = v;
    } else if (k == "--faults")
      a.faults_file = v;
    else if (k == "--fault")
      a.faults.push_back(v);
    else if (k == "--sidecar-time") {
      // Uses stoll rather than num, whose int result stops at 2147483647.
      try {
        a.sidecar.time_base = std::stoll(v);
      } catch (...) {
        throw std::invalid_argument("not a number for " + k + ": " + v);
      }
    } else if (k == "--sidecar-latency")
      a.sidecar.latency_ms = std::max(0, num(v));
    else if (k == "--token")
      a.tokens.push_back(v);
    else if (k == "--users")
      a.users_file = v;
    else if (k == "--server-version")
      a.server_version = v;
    else if (k == "--threads")
      a.threads = std::max(1, num(v));
    else if (k == "--verbose")
      a.verbose = true;
    else
      throw std::invalid_argument("unknown option " + k);
  }
  // True when exactly one of the two is empty. SetupPki ignores a lone certificate or key and
  // falls back to the CA in the state directory, so the half-given pair has to be refused here.
  if (a.ca_cert.empty() != a.ca_key.empty())
    throw std::invalid_argument("--ca-cert and --ca-key go together");
  return a;
}

// The caller's user_block must be indented by four spaces and end in a newline, because
// "contexts:" follows it directly. The user name is written twice, and the context finds its
// credentials only if both match. The CA is embedded as base64, so the result does not depend on a
// path.
std::string Kubeconfig(const std::string& server, const ksim::Pki& pki, const std::string& user,
                       const std::string& user_block) {
  std::ostringstream o;
  o << "apiVersion: v1\nkind: Config\nclusters:\n- name: kubesim\n  cluster:\n    server: "
    << server
    << "\n    certificate-authority-data: " << ksim::Base64Encode(ksim::ReadFile(pki.ca_cert))
    << "\nusers:\n- name: " << user << "\n  user:\n"
    << user_block
    << "contexts:\n- name: kubesim\n  context:\n    cluster: kubesim\n    user: " << user
    << "\ncurrent-context: kubesim\npreferences: {}\n";
  return o.str();
}

}  // namespace

// Exit codes tell the failures apart: 2 for bad options, 1 for an exception during setup or
// serving, 0 once the run loop returns or after help.
int main(int argc, char** argv) {
  Args args;
  try {
    args = Parse(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "kubesim: " << e.what() << "\n"
              << "run kubesim --help for the options\n";
    return 2;
  }
  try {
    namespace fs = std::filesystem;
    fs::create_directories(args.dir);
    // Made absolute before it is used as a prefix, so the generated paths do not depend on the
    // working directory. Started in /tmp, the default becomes /tmp/kubesim-state.
    std::string dir = fs::absolute(args.dir).lexically_normal().string();
    ksim::Pki pki = ksim::SetupPki(dir, args.ca_cert, args.ca_key);

    ksim::StoreOptions so;
    so.batch_v1beta1 = args.batch_v1beta1;
    so.apiextensions_preferred = args.apiext_version;
    ksim::Store store(so);
    for (const auto& f : args.fixtures) ksim::LoadFixtureDir(store, f);
    // Runs after the fixtures, on the same store; skipped when all three counts are zero.
    if (args.synth.nodes || args.synth.pods || args.synth.events)
      ksim::Synthesize(store, args.synth);

    ksim::Faults faults;
    for (const auto& f : args.faults) faults.Add(ksim::ParseFaultRule(f));
    if (!args.faults_file.empty()) faults.SetFile(args.faults_file);

    std::string token_path = dir + "/token";
    std::string token;
    // The token outlives a restart because it is read back from the state directory. The newline
    // added on writing is trimmed again, and a file that holds only blanks counts as having no
    // token, so a new one of 48 hex digits replaces it.
    if (fs::exists(token_path)) token = ksim::ReadFile(token_path);
    while (!token.empty() && (token.back() == '\n' || token.back() == ' ')) token.pop_back();
    if (token.empty()) {
      token = ksim::RandomToken(24);
      ksim::WriteFile(token_path, token + "\n", true);
    }

    ksim::ServerOptions sopts;
    sopts.addr = args.addr;
    sopts.port = args.port;
    sopts.pki = pki;
    sopts.threads = args.threads;
    sopts.verbose = args.verbose;
    // Tokens from the command line are accepted in addition to the stored one, not instead of it.
    sopts.tokens.insert(token);
    for (const auto& t : args.tokens) sopts.tokens.insert(t);
    if (!args.users_file.empty()) {
      std::istringstream in(ksim::ReadFile(args.users_file));
      for (std::string line; std::getline(in, line);) {
        // The first colon ends the user name, so "dev:a:b" means user "dev" with password "a:b".
        // Lines without a colon or starting with '#' are skipped, and a later line for the same
        // user replaces the earlier one.
        size_t c = line.find(':');
        if (c != std::string::npos && line[0] != '#')
          sopts.basic_users[line.substr(0, c)] = line.substr(c + 1);
      }
    }

    ksim::ApiOptions aopts;
    aopts.server_version = args.server_version;
    ksim::Api api(store, aopts);
    // Handlers for special paths (service proxy to sidecars) are registered on
    // api.router() and server.upgrades() here, before serving starts.
    ksim::Sidecar sidecar(store, args.sidecar);
    sidecar.Register(api.router());
    ksim::Server server(sopts, api, faults);
    ksim::RegisterExec(server.upgrades(), store);
    // Asked from the server rather than taken from args, where 0 stands for a port yet to be
    // picked.
    unsigned short port = server.Port();
    std::string host = args.addr.find(':') != std::string::npos ? "[" + args.addr + "]" : args.addr;
    std::string url = "https://" + host + ":" + std::to_string(port);
    api.SetServerAddress(host + ":" + std::to_string(port));

    std::string cert_block =
        "    client-certificate-data: " + ksim::Base64Encode(ksim::ReadFile(pki.client_cert)) +
        "\n    client-key-data: " + ksim::Base64Encode(ksim::ReadFile(pki.client_key)) + "\n";
    // Both files are rewritten at each start, since the port may differ and the client certificate
    // is new. They carry a private key and a bearer token, hence the private flag.
    ksim::WriteFile(dir + "/kubeconfig", Kubeconfig(url, pki, "kubesim-admin", cert_block), true);
    ksim::WriteFile(dir + "/kubeconfig-token",
                    Kubeconfig(url, pki, "kubesim-token", "    token: " + token + "\n"), true);
    // Comes after the kubeconfig files, so a script that waits for this run's port file or the
    // stdout line finds them complete.
    if (!args.port_file.empty()) ksim::WriteFile(args.port_file, std::to_string(port) + "\n");
    // std::endl flushes, so a parent process reading through a pipe sees the line before Run takes
    // over.
    std::cout << "kubesim listening on " << url << std::endl;
    server.Run();
  } catch (const std::exception& e) {
    std::cerr << "kubesim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

// Certificates for kubesim: a CA (loaded or generated), a server certificate for
// 127.0.0.1/localhost and a client certificate, all written as PEM files into a
// directory. Throws std::runtime_error on OpenSSL failures.
#pragma once

#include <string>

namespace ksim {

struct Pki {
  std::string ca_cert, ca_key;          // file paths
  std::string server_cert, server_key;  // file paths
  std::string client_cert, client_key;  // file paths
};

// Uses `ca_cert`/`ca_key` when both are given, else DIR/ca.crt + DIR/ca.key if they
// exist, else generates them. Server and client certificates are issued at every start.
Pki SetupPki(const std::string& dir, const std::string& ca_cert, const std::string& ca_key);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data, bool private_file = false);
std::string RandomToken(size_t bytes);

}  // namespace ksim

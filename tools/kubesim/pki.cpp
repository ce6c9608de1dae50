/*
 * Creates or loads a CA, signs a server and a client certificate with it, and stores the results
 * as PEM files. One issuing routine serves all three certificates, and smart pointers own the
 * OpenSSL objects. The CA carries over between starts through its two files, while the other keys
 * and certificates are made anew. The file and token helpers at the end are also used by the
 * program's startup code.
 */
#include "pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace ksim {

namespace {

// One deleter with an overload per OpenSSL type, so the three pointer aliases below can share it.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("pki: " + what); }

Key NewKey() {
  Key k(EVP_EC_gen("P-256"));
  if (!k) Fail("key generation failed");
  return k;
}

// The context gives OpenSSL the issuer and subject certificates. The "hash" key identifier is
// computed from the subject's public key, so that key must be set before this is called.
// X509_add_ext stores a copy, which is why ext is freed here.
void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) Fail(std::string("extension ") + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer and issuer_key make the certificate self-signed; pass both or neither. The server
// flag matters only when is_ca is false.
Cert Issue(EVP_PKEY* key, const std::string& cn, const std::string& org, X509* issuer,
           EVP_PKEY* issuer_key, bool is_ca, bool server) {
  Cert c(X509_new());
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear, the serial fits in 16 bytes as a positive DER integer; otherwise a
  // leading zero byte would be added.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c.get()));
  BN_free(bn);
  // Starting an hour in the past lets a peer with a slightly slow clock accept the new
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 60L * 60 * 24 * 365 * 5);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  // Kubernetes reads O as the user's group and CN as the user name.
  if (!org.empty()) {
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(org.c_str()), -1, -1, 0);
  }
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* iss = issuer ? issuer : c.get();
  // For a self-signed certificate this copies its own subject, so the name entries above must
  // already be in place.
  X509_set_issuer_name(c.get(), X509_get_subject_name(iss));
  if (is_ca) {
    AddExt(c.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(c.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    AddExt(c.get(), iss, NID_subject_key_identifier, "hash");
  } else {
    AddExt(c.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
    AddExt(c.get(), iss, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExt(c.get(), iss, NID_ext_key_usage, server ? "serverAuth" : "clientAuth");
    if (server) AddExt(c.get(), iss, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost,IP:::1");
  }
  // Has to come last, since the signature covers everything set above. X509_sign returns 0 on
  // failure.
  if (!X509_sign(c.get(), issuer_key ? issuer_key : key, EVP_sha256())) Fail("signing failed");
  return c;
}

// Writes the key unencrypted. The memory belongs to the BIO, so it is copied into the string
// before b is released.
std::string KeyPem(EVP_PKEY* k) {
  Bio b(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string CertPem(X509* c) {
  Bio b(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(b.get(), c);
  char* data = nullptr;
  long n = BIO_get_mem_data(b.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// The BIO reads straight from pem without copying it. Of several certificates in the text, only
// the first is used.
Cert LoadCert(const std::string& pem) {
  Bio b(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert c(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
  if (!c) Fail("cannot parse CA certificate");
  return c;
}

Key LoadKey(const std::string& pem) {
  Bio b(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key k(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr));
  if (!k) Fail("cannot parse CA key");
  return k;
}

}  // namespace

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Writes a sibling ".tmp" file and renames it over the target, so a reader finds the old content
// or the new, not a half-written file. The inner block closes the stream, and so flushes it,
// before the rename.
void WriteFile(const std::string& path, const std::string& data, bool private_file) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f << data;
    if (!f) throw std::runtime_error("cannot write " + path);
  }
  if (private_file) chmod(tmp.c_str(), 0600);
  std::filesystem::rename(tmp, path);
}

// Each byte becomes two hex digits, high half first: 0xa7 gives "a7", and 24 bytes give 48
// characters.
std::string RandomToken(size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

Pki SetupPki(const std::string& dir, const std::string& ca_cert, const std::string& ca_key) {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  Pki p;
  p.ca_cert = dir + "/ca.crt";
  p.ca_key = dir + "/ca.key";
  Cert ca;
  Key ca_k;
  if (!ca_cert.empty() && !ca_key.empty()) {
    std::string cert_pem = ReadFile(ca_cert);
    ca = LoadCert(cert_pem);
    ca_k = LoadKey(ReadFile(ca_key));
    // The given certificate is copied into the directory unless it is that very file. The key is
    // not copied; the returned path points to the caller's file.
    if (fs::absolute(ca_cert) != fs::absolute(p.ca_cert)) WriteFile(p.ca_cert, cert_pem);
    p.ca_key = ca_key;
  } else if (fs::exists(p.ca_cert) && fs::exists(p.ca_key)) {
    ca = LoadCert(ReadFile(p.ca_cert));
    ca_k = LoadKey(ReadFile(p.ca_key));
  } else {
    // Reached when either file is missing, and then both are replaced. In a fresh directory the
    // key is written first, so a start cut short between the two writes leaves no certificate and
    // the next start generates a new pair.
    ca_k = NewKey();
    ca = Issue(ca_k.get(), "kubesim-ca", "", nullptr, nullptr, true, false);
    WriteFile(p.ca_key, KeyPem(ca_k.get()), true);
    WriteFile(p.ca_cert, CertPem(ca.get()));
  }
  Key sk = NewKey();
  Cert sc = Issue(sk.get(), "kube-apiserver", "", ca.get(), ca_k.get(), false, true);
  p.server_cert = dir + "/server.crt";
  p.server_key = dir + "/server.key";
  WriteFile(p.server_key, KeyPem(sk.get()), true);
  WriteFile(p.server_cert, CertPem(sc.get()));
  Key ck = NewKey();
  // "system:masters" is the group Kubernetes treats as cluster administrators.
  Cert cc = Issue(ck.get(), "kubesim-admin", "system:masters", ca.get(), ca_k.get(), false, false);
  p.client_cert = dir + "/client.crt";
  p.client_key = dir + "/client.key";
  WriteFile(p.client_key, KeyPem(ck.get()), true);
  WriteFile(p.client_cert, CertPem(cc.get()));
  return p;
}

}  // namespace ksim

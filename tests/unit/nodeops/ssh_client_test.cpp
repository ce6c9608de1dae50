/*
 * Checks how a configured key path is expanded and how the key's text is judged before use; the
 * judgement is an empty string for a usable key and an error message otherwise. The key test runs
 * ssh-keygen through the shell, so it needs that program installed and a writable /tmp.
 */
#include "nodeops/ssh_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ExpandHome, TildeIsTheServerUsersHome) {
  // Sets HOME for the whole process, replacing any existing value, so the expected paths do not
  // depend on who runs the test.
  setenv("HOME", "/home/srv", 1);
  EXPECT_EQ(nodeops::ExpandHome("~/.ssh/id_ed25519"), "/home/srv/.ssh/id_ed25519");
  EXPECT_EQ(nodeops::ExpandHome("~"), "/home/srv");
  EXPECT_EQ(nodeops::ExpandHome("/etc/key"), "/etc/key");
  // A tilde counts only at the start, alone or before a slash. Another user's home, as in
  // "~other", is refused with an exception.
  EXPECT_EQ(nodeops::ExpandHome("keys/~/x"), "keys/~/x");
  EXPECT_EQ(nodeops::ExpandHome(""), "");
  EXPECT_THROW(nodeops::ExpandHome("~other/.ssh/id"), std::runtime_error);
}

// Keys made by the real ssh-keygen, in the forms an operator may configure.
TEST(CheckUnencryptedPrivateKey, TellsUsableKeysFromOthers) {
  // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char dir_tmpl[] = "/tmp/key_test.XXXXXX";
  std::string dir = mkdtemp(dir_tmpl);
  struct Case {
    const char* file;
    const char* keygen;
    const char* error;
  };
  const Case cases[] = {
      {"ed25519", "-t ed25519 -N ''", ""},
      {"rsa_pem", "-t rsa -b 2048 -m PEM -N ''", ""},
      {"ecdsa_pkcs8", "-t ecdsa -m PKCS8 -N ''", ""},
      {"ed25519_enc", "-t ed25519 -N 'a phrase'", "ssh: this private key is passphrase protected"},
      {"rsa_pem_enc", "-t rsa -b 2048 -m PEM -N 'a phrase'",
       "ssh: this private key is passphrase protected"},
  };
  for (const Case& c : cases) {
    std::string path = dir + "/" + c.file;
    // The options pass through a shell, which is why the table quotes the passphrases. ssh-keygen
    // also writes the public half next to the key, with ".pub" added.
    std::string cmd = std::string("ssh-keygen -q ") + c.keygen + " -f " + path + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(nodeops::CheckUnencryptedPrivateKey(Slurp(path)), c.error) << c.file;
    // The public half is no private key.
    EXPECT_EQ(nodeops::CheckUnencryptedPrivateKey(Slurp(path + ".pub")), "ssh: no key found");
  }
  EXPECT_EQ(nodeops::CheckUnencryptedPrivateKey(""), "ssh: no key found");
  std::string ed = Slurp(dir + "/ed25519");
  // Half of the file has lost its closing line, so it holds no complete key.
  EXPECT_EQ(nodeops::CheckUnencryptedPrivateKey(ed.substr(0, ed.size() / 2)), "ssh: no key found");
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace

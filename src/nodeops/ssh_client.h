// The server's own SSH logins to cluster nodes: `NewSshClient` (key login for the node
// records, the SSH test and the node terminal) and `SshAndExec` (one command through
// SshConnect's pseudo-terminal, for the OS version poll).
//
// Both read their settings on every call: "privatekey_file" (a leading "~" or "~/" is the
// home directory of the server's user), "known_hosts_file" (host keys are always checked).
// Thread-safe. Nothing secret is logged: only addresses, users and the key's path.
#pragma once

#include <memory>
#include <string>

#include "models/node.h"
#include "ssh/session.h"
#include "util/config.h"

namespace nodeops {

// "~" alone or followed by "/" becomes the home directory ($HOME, else the password
// database's entry of the server's user); other paths are returned as they are. Throws
// std::runtime_error for "~user" forms and when no home directory is known.
std::string ExpandHome(const std::string& path);

// "" when `key` holds one private key in PEM or OpenSSH form that needs no pass phrase;
// else the reason, worded as the SSH library of the original server words it ("ssh: no key
// found", "ssh: this private key is passphrase protected").
std::string CheckUnencryptedPrivateKey(const std::string& key);

// Logs in to the record's IpAddress:Port as its User with the server's key only (no
// password). The channel has no pseudo-terminal yet: the caller requests the one it needs
// (ssh::Session::RequestPty). The key is `conf`'s "privatekey_file", the host keys its
// "known_hosts_file". Returns nullptr when the login fails (logged).
std::unique_ptr<ssh::Session> NewSshClient(const util::Config& conf, const models::Node& node);

struct RemoteOutput {
  std::string output;  // standard output and error as the pseudo-terminal merged them
  std::string error;   // "" on exit status 0
};

// Logs in with SshConnect (the key file, no pass phrase, default ciphers, pseudo-terminal)
// and runs `command`; a non-zero exit status is an error ("Process exited with status 1").
// Without a key file nothing is tried (never a login with an empty password): an error.
// The login shares SshConnect's 30-second deadline; the command has `timeout`.
RemoteOutput SshAndExec(const std::string& host, const std::string& user,
                        const std::string& key_file, const std::string& known_hosts_file, int port,
                        const std::string& command,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace nodeops

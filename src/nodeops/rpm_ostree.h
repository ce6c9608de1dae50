// The OS image version poll: log in to every node of the cluster with the server's key,
// ask rpm-ostree for the booted versions, keep the answer in the node's login record
// (creating a record for a node without one). Without "privatekey_file" no node is logged
// in to (never with an empty password): a warning, and each node's failure, are logged.
//
// Nodes are polled by up to `concurrency` workers at once, so a node that does not answer
// holds up only its own worker, for at most the SSH login deadline (30 s) plus the command's
// (60 s); the others go on. Thread-safe; runs keep nothing between them.
#pragma once

#include <cstddef>
#include <memory>
#include <stop_token>

namespace kube {
class Client;
}
namespace db {
class Pool;
}
namespace util {
class Config;
}

namespace nodeops {

// The remote command, exactly as the console has always sent it: exit status 1 without
// rpm-ostree, else the text after "Version: " of each deployment, one per line.
inline constexpr const char* kRpmOstreeCommand =
    "which rpm-ostree > /dev/null 2>&1;if [ \"$?\" -eq 1 ]; then exit 1; fi;rpm-ostree status | "
    "grep 'Version:' | grep -v grep | awk -F': ' '{ print $2}'";

inline constexpr size_t kPollConcurrency = 8;

// One polling run over the nodes `client` lists, logging in as `conf`'s "ssh_username" with
// its "privatekey_file" (host keys from "known_hosts_file"); the versions go to `pool`.
// Logs what it does; never throws. Stops starting nodes once `stop` is requested.
void GetOSRpmostreeVersion(db::Pool& pool, const util::Config& conf,
                           const std::shared_ptr<kube::Client>& client, std::stop_token stop = {},
                           size_t concurrency = kPollConcurrency);

}  // namespace nodeops

// The addresses the cluster reports for a node, for the SSH test, the node address action
// and the node terminal, which log in to the first of them.
#pragma once

#include <string>
#include <vector>

#include "kube/client.h"
#include "kube/types/core.h"

namespace nodeops {

// Answered when the node reports no address at all: nothing to log in to.
inline constexpr const char* kNoNodeAddress = "节点没有地址信息";

// The node's status addresses in the API's order. Throws kube::StatusError (the API's own
// text, e.g. `nodes "x" not found`) when the node cannot be read.
std::vector<kube::NodeAddress> NodeAddresses(kube::Client& client, const std::string& name);

// The first of them; throws util::ActionError(kNoNodeAddress) when there is none.
std::string FirstNodeAddress(kube::Client& client, const std::string& name);

}  // namespace nodeops

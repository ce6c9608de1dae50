#include "nodeops/node_address.h"

#include "kube/kinds.h"
#include "nodeops/action_error.h"

namespace nodeops {

std::vector<kube::NodeAddress> NodeAddresses(kube::Client& client, const std::string& name) {
  return kube::GetObject<kube::Node>(client, "", name).status.addresses;
}

std::string FirstNodeAddress(kube::Client& client, const std::string& name) {
  std::vector<kube::NodeAddress> addresses = NodeAddresses(client, name);
  if (addresses.empty()) throw Failed(kNoNodeAddress);
  return addresses.front().address;
}

}  // namespace nodeops

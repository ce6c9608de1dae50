// Standard base64 with padding (what Kubernetes uses for Secret data and kubeconfig *-data).
#pragma once

#include <string>
#include <string_view>

namespace ksim {

std::string Base64Encode(std::string_view in);

}  // namespace ksim

// The failure of a node or BMC action: the text the envelope's "message" carries and its code.
#pragma once

#include <stdexcept>
#include <string>

namespace nodeops {

class ActionError : public std::runtime_error {
 public:
  explicit ActionError(const std::string& message, int code = 400)
      : std::runtime_error(message), code(code) {}
  int code;
};

}  // namespace nodeops

// The failure of a node or BMC action: util::ActionError with the text the envelope's
// "message" carries and its code. These functions log where a failure happens (never a
// password), so the error itself writes no log line.
#pragma once

#include <source_location>
#include <string>

#include "util/action_error.h"

namespace nodeops {

inline util::ActionError Failed(const std::string& message, int code = 400,
                                std::source_location where = std::source_location::current()) {
  return util::ActionError(code, message, where).Unlogged();
}

}  // namespace nodeops

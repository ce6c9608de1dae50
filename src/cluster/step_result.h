#pragma once

#include <string>

namespace cluster {

// A message for the record and the error behind it (`failed` false: message "部署正常").
struct StepResult {
  std::string message;
  std::string error;
  bool failed = false;
};

}  // namespace cluster

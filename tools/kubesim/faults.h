// Injected failures: rules "METHOD PATH-GLOB CODE REASON [MESSAGE]" answer a Status,
// rules "METHOD PATH-GLOB raw=CODE [BODY]" answer that code with BODY as plain text (a
// broken server or proxy), rules "METHOD PATH-GLOB delay=MS" hold the answer back. Rules come from
// flags and from a file that is re-read whenever it changes, so a test can switch faults on and off
// while kubesim runs. Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http_types.h"
#include "status.h"

namespace ksim {

struct FaultRule {
  std::string method;  // "*" or a method
  std::string glob;    // fnmatch pattern over the path ('*' does not cross '/'; "**" does)
  int code = 0;
  std::string reason, message;
  int delay_ms = 0;
  bool raw = false;  // answer `message` as a plain-text body instead of a Status
};

// Throws std::invalid_argument with a readable text for a malformed rule.
FaultRule ParseFaultRule(const std::string& line);

class Faults {
 public:
  void Add(FaultRule r);
  void SetFile(std::string path);

  struct Outcome {
    int delay_ms = 0;
    std::optional<Response> response;
  };
  Outcome Match(const std::string& method, const std::string& path);

 private:
  void ReloadLocked();
  std::mutex mu_;
  std::vector<FaultRule> flag_rules_, file_rules_;
  std::string file_;
  long long file_stamp_ = -1;
};

}  // namespace ksim

// The "dev" run mode's administration listener (loopback only): process status and a
// health check. Runs on its own thread until destroyed.
#pragma once

#include <memory>
#include <string>

namespace app {

class AdminListener {
 public:
  // Binds addr:port; on failure logs a warning and stays inactive.
  AdminListener(const std::string& addr, int port);
  ~AdminListener();
  bool active() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace app

/*
 * Starts a connection's tasks on a thread group and remembers whether any still await a join.
 */
#include "terminal/bridge.h"

#include <system_error>
#include <utility>

#include "util/log.h"

namespace terminal {

Bridge::Bridge(std::string name, std::function<void()> close, Starter starter)
    : name_(std::move(name)),
      close_(std::move(close)),
      tasks_(util::TaskGroup::Options{.starter = std::move(starter)}) {}

Bridge::~Bridge() {
  if (!unjoined_) return;
  // Closing comes before the join: tasks return only once the connection is closed, so joining
  // first could block forever.
  close_();
  Join();
}

bool Bridge::Start(std::function<void()> task) {
  try {
    tasks_.Start(std::move(task));
  } catch (const std::system_error& e) {
    LOG_ERROR(name_ + ": cannot start a thread", e.what());
    close_();
    return false;
  }
  unjoined_ = true;
  return true;
}

void Bridge::Join() {
  tasks_.Join();
  unjoined_ = false;
}

}  // namespace terminal

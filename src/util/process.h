// Running programs on the server's own host, and the registry of background runs.
//
// Errors are returned as text (empty on success), worded as Go's os/exec words them:
// "exit status 3", "signal: killed", "fork/exec /bin/bash: ...", "wait: no child
// processes" (the status could not be had, e.g. SIGCHLD is ignored). A program started here
// holds only descriptors 0, 1 and 2, and of the server's environment only PATH, HOME,
// LANG, LC_*, TZ and TMPDIR (the server's other variables may hold secrets), plus what the
// call hands it. Thread-safe: every call uses only its own descriptors (opened
// close-on-exec) and its own child.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/task_group.h"

namespace util {

// Runs `bash -c command` with standard output and standard error both appended, in the
// order produced, to `log_path` (opened read-write, append, not through a symbolic link;
// created 0600, and an existing log readable by others is made 0600). When the log cannot
// be opened (or `log_path` is empty) the command still runs and its output is discarded.
// Waits for the end; a time limit above zero kills the command's whole process group once
// it is exceeded. Returns "" on exit status 0.
std::string RunShellAppendingToLog(
    const std::string& command, const std::string& log_path,
    std::chrono::milliseconds time_limit = std::chrono::milliseconds(0));

struct CaptureResult {
  std::string output;  // standard output and error, cut at max_output bytes
  int exit_code = -1;  // -1 when killed by a signal or not started
  std::string error;   // "" on exit status 0
};

// Runs argv[0] (looked up in PATH) with the arguments directly, no shell; standard input
// is /dev/null. The time limit is required: the process group is killed when it passes,
// also after the program closed its output. `extra_env` ("NAME=value") is added to (or
// replaces in) the inherited environment for this child only: the way to hand a program a
// secret without showing it in the process list (a process's environment is readable
// only by its owner).
CaptureResult RunCapturingOutput(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds time_limit, size_t max_output = 1 << 20,
                                 const std::vector<std::string>& extra_env = {});

// Background threads for runs that outlive their request. Start() first joins the runs
// that have finished; JoinAll() waits for every run (call it at shutdown, after the server
// stopped taking requests). A run that throws ends only itself. Thread-safe.
class BackgroundRuns {
 public:
  void Start(std::function<void()> fn);
  void JoinAll() { runs_.Join(); }
  size_t Running() const { return runs_.Running(); }

 private:
  TaskGroup runs_;
};

// The process-wide registry used by the cluster runs.
BackgroundRuns& ClusterRuns();

}  // namespace util

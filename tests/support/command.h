// Running a program from a test and collecting what it printed.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct CommandResult {
  int exit_code = -1;  // -1 when killed by a signal or by the time limit
  std::string out, err;
};

// Runs argv[0] (a path) with the arguments, no shell, standard input /dev/null; output
// captured through files; killed after `timeout_s` seconds.
CommandResult RunCommand(const std::vector<std::string>& argv, int timeout_s = 60);

// Starts argv[0] (a path) with standard input /dev/null and standard output and error
// written to the files `out` and `err` (one file when they are the same path); returns
// the pid. The caller waits for it.
int SpawnWithOutput(const std::vector<std::string>& argv, const std::string& out,
                    const std::string& err);

}  // namespace testing_support

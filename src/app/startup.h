// The start-up order of the server and its run until SIGINT/SIGTERM.
#pragma once

namespace app {

// Runs the server; returns the process exit code (non-zero when start-up failed).
int Run();

}  // namespace app

// The Binnacle server: all settings come from conf/app.conf (or BINNACLE_CONFIG).
#include <malloc.h>

#include "app/startup.h"

int main() {
  // Views build large lists on fetch threads of their own; with glibc's sliding thresholds
  // the freed megabytes stay in those threads' arenas and the process grows request after
  // request. Fixed thresholds send large blocks to mmap and give free tops back at once.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  return app::Run();
}

// The number of descriptors this process has open, for tests that prove nothing leaks.
#pragma once

#include <dirent.h>

namespace testing_support {

inline int OpenFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n - 1;  // the directory stream itself
}

}  // namespace testing_support

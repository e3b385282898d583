// The peak resident size of this process, for the figures the players print.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zm {

// Peak resident size in MiB (VmHWM of /proc/self/status), 0 when unknown.
inline double PeakRssMiB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atof(line + 6);
  std::fclose(f);
  return kib / 1024;
}

}  // namespace zm

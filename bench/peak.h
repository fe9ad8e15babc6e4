#pragma once
// The process's resident size as /proc/self/status gives it, and the reset of its high-water mark, for benchmarks
// that report how far a piece of work raised the peak.

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace benchpeak {

// A line of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
inline std::int64_t statusKiB(std::string_view key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.starts_with(key)) return std::stoll(line.substr(key.size()));
  }
  return -1;
}

// Resets the peak resident size to the present one; false when the kernel does not allow it.
inline bool resetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  return bool(f.flush());
}

}  // namespace benchpeak

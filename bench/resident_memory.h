// The resident memory of a benchmark program as Linux reports it: a peak that can be reset,
// so that a peak read after a run belongs to that run, and the lines of /proc/self/status.
#pragma once

#include <cstdio>

namespace zvbench {

// Starts a new peak of the resident set ("5" into clear_refs), so that the peak read after a
// run is the run's own and not what came before. False where the system cannot.
inline bool ResetPeakResident() {
    std::FILE *file = std::fopen("/proc/self/clear_refs", "w");
    if (!file) return false;
    const bool done = std::fputs("5", file) >= 0;
    return std::fclose(file) == 0 && done;
}

// A line of /proc/self/status in KiB ("VmHWM", the peak since the last reset, or "VmRSS",
// the resident set now); -1 when unknown.
inline long StatusKiB(const char *key) {
    std::FILE *file = std::fopen("/proc/self/status", "r");
    if (!file) return -1;
    char line[256], format[32];
    std::snprintf(format, sizeof format, "%s: %%ld kB", key);
    long value = -1;
    while (std::fgets(line, sizeof line, file))
        if (std::sscanf(line, format, &value) == 1) break;
    std::fclose(file);
    return value;
}

}  // namespace zvbench

#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include <sys/resource.h>

// What this process has used so far, for the benchmarks and the render tool:
// CPU seconds of every thread (user plus system) or of the calling thread, and
// the resident memory's peak, which can be restarted. Any thread.
namespace halvek::tools
{
inline double cpuSeconds(int who)
{
    rusage usage{};
    if (::getrusage(who, &usage) != 0)
        return 0.0;
    const auto seconds = [](const timeval& t) { return (double)t.tv_sec + (double)t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Every thread of the process, those that have ended included.
inline double processCpuSeconds()
{
    return cpuSeconds(RUSAGE_SELF);
}

inline double threadCpuSeconds()
{
    return cpuSeconds(RUSAGE_THREAD);
}

// A "Vm…:" line of /proc/self/status in bytes; 0 when the line is missing.
inline std::int64_t statusBytes(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stoll(line.substr(key.size() + 1)) * 1024;
    return 0;
}

// The highest resident set size since the start or the last restartPeakResident().
inline std::int64_t peakResidentBytes()
{
    return statusBytes("VmHWM");
}

// The peak starts again from the current resident size; false where the system cannot.
inline bool restartPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return (bool)clear;
}
} // namespace halvek::tools

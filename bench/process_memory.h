#pragma once

#include <fstream>
#include <stdexcept>
#include <string>

// This process's memory as Linux reports it, for the memory benchmarks.
namespace nv::bench {

// A field of /proc/self/status ("VmRSS", "VmHWM") in bytes.
inline long long statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(key.size())) * 1024;
    throw std::runtime_error(std::string("no ") + field + " in /proc/self/status");
}

// Starts the peak ("VmHWM") again from the resident size now.
inline void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace nv::bench

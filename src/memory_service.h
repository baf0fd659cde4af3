// Memory and swap totals from /proc/meminfo.
#pragma once

#include <cstdint>
#include <string>

// Plain byte counts that start at zero, so check total_bytes before dividing by it.
struct MemoryInfo {
    uint64_t free_bytes = 0;       // available to programs
    uint64_t total_bytes = 0;
    uint64_t swap_used_bytes = 0;

    static std::string formatShort(uint64_t bytes);
    // Static, as is formatShort(), so a count can be formatted without a MemoryInfo.
    static std::string formatPadded(uint64_t bytes);
    std::string memFormatted() const;
    std::string swapFormatted() const;
    std::string swapShort() const;
};

class MemoryService {
public:
    explicit MemoryService(std::string root = "/");
    MemoryInfo getMemoryInfo();

private:
    std::string root_;
    std::string buf_;
};

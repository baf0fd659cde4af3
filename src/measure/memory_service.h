// Memory and swap totals from /proc/meminfo.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kept_open_file.h"

struct MemoryInfo {
    uint64_t free_bytes = 0;  // available to programs
    uint64_t total_bytes = 0;
    uint64_t swap_used_bytes = 0;
    uint64_t cache_bytes = 0;  // page cache and buffers
    uint64_t swap_total_bytes = 0;

    static std::string formatShort(uint64_t bytes);
    static std::string formatPadded(uint64_t bytes);
    std::string memFormatted() const;
    std::string swapFormatted() const;
    std::string swapShort() const;
};

// The counters of /proc/meminfo that the snapshot is made of, in kB.
struct MeminfoCounters {
    uint64_t mem_total = 0;
    uint64_t mem_free = 0;
    uint64_t mem_available = 0;
    uint64_t buffers = 0;
    uint64_t cached = 0;
    uint64_t swap_total = 0;
    uint64_t swap_free = 0;
};

// Reads the counters from a /proc/meminfo text; missing keys stay 0 and a
// key that occurs twice keeps its last value.
MeminfoCounters parseMeminfo(std::string_view text);

// The snapshot for a set of counters: the kernel's available figure when it
// gives one, else free + buffers + cache; swap free above swap total is 0 used.
MemoryInfo memoryInfoFrom(const MeminfoCounters& c);

class MemoryService {
public:
    explicit MemoryService(std::string root = "/");
    MemoryInfo getMemoryInfo();

private:
    std::string root_;
    std::string meminfo_path_;
    fileutil::KeptOpenFile meminfo_file_{meminfo_path_};
    std::string buf_;
};

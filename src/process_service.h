// Process snapshots from /proc: the busiest processes of all users and of ours.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct ProcessUsage {
    int pid = 0;
    std::string name;
    std::string user;
    double cpu_usage = 0.0;   // percent of one core
    double memory_mb = 0.0;   // resident, MiB
    uid_t uid = 0;
};

struct ProcessLists {
    std::vector<ProcessUsage> top;
    std::vector<ProcessUsage> user;
};

class ProcessService {
public:
    explicit ProcessService(std::string root = "/");
    ProcessLists getProcesses();

private:
    struct ProcTime {
        uint64_t utime = 0;
        uint64_t stime = 0;
    };
    std::string getUserName(uid_t uid);

    std::string root_;
    std::unordered_map<int, ProcTime> prev_times_;
    std::chrono::steady_clock::time_point prev_timestamp_{};
    uid_t current_uid_ = 0;
    std::unordered_map<unsigned, std::string> user_cache_;
    long clock_ticks_ = 100;
};

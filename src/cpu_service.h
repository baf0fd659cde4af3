// Per-CPU load sampling from /proc/stat, CPU model and SMT topology.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct CoreUsage {
    int id = 0;           // position among the per-CPU lines of /proc/stat
    double usage = 0.0;   // smoothed busy percentage
    int perfLevel = 0;    // 0: first hardware thread of a core, 1: SMT sibling
};

class CPUService {
public:
    struct CpuTimes {
        uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
        uint64_t total() const { return user + nice + system + idle + iowait + irq + softirq + steal; }
        uint64_t active() const { return user + nice + system + irq + softirq + steal; }
    };

    // root: directory that stands for "/" (tests point it at fixture trees).
    explicit CPUService(std::string root = "/");

    std::vector<CoreUsage> getPerCoreUsage();
    double getAverageUsage() const { return avg_usage_; }

    std::string cpuModel() const { return cpu_model_; }
    int totalCores() const { return total_cores_; }
    int physicalCores() const { return physical_cores_; }
    int logicalCores() const { return total_cores_; }
    bool hasHyperThreading() const { return physical_cores_ < total_cores_; }

private:
    void detectTopology();

    std::string root_;
    std::string buf_;  // reused read buffer
    std::vector<CpuTimes> prev_times_;
    std::vector<CpuTimes> cur_times_;
    std::vector<double> smoothed_usage_;
    std::vector<int> perf_levels_;
    double avg_usage_ = 0.0;
    std::string cpu_model_;
    int total_cores_ = 0;
    int physical_cores_ = 0;

    static constexpr double ema_up_ = 0.95;
    static constexpr double ema_down_ = 0.85;
};

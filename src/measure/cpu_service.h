// Per-CPU load sampling from /proc/stat, CPU model and SMT topology.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kept_open_file.h"

struct CoreUsage {
    int id = 0;          // position among the per-CPU lines of /proc/stat
    double usage = 0.0;  // smoothed busy percentage
    // 0: first hardware thread of a core, 1: its SMT sibling, 2: an
    // efficiency core (either thread) of a hybrid processor
    int perfLevel = 0;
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

    // Level per CPU position as found at construction (0, 1 or 2).
    const std::vector<int>& perfLevels() const { return perf_levels_; }

    // One smoothing step of a CPU's value: a rise is followed with weight
    // ema_up_, a fall (or no change) with ema_down_.
    static double smoothUsage(double prev, double raw);

private:
    // cpu_numbers: the number in each per-CPU line's "cpuN" label, by position.
    void detectTopology(const std::vector<int>& cpu_numbers);
    void markEfficiencyCores(const std::vector<int>& cpu_numbers);

    std::string root_;
    std::string stat_path_;
    fileutil::KeptOpenFile stat_file_{stat_path_};  // read on every sample
    std::string buf_;                               // reused read buffer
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

// Parsers for the CPU files, free of I/O so they can be fed strings.
namespace cpustat {

// A per-CPU line starts with "cpu" followed by something other than a blank
// (the aggregate line is "cpu" followed by blanks).
bool isPerCpuLine(std::string_view line);

// The per-CPU lines of a /proc/stat text, in file order. out is cleared first
// (its capacity is kept). When cpu_numbers is given it receives the number of
// each line's "cpuN" label, or -1 when the label holds no number.
void parseProcStat(std::string_view text, std::vector<CPUService::CpuTimes>& out,
                   std::vector<int>* cpu_numbers = nullptr);

// Busy share of the interval between two samples of one CPU, 0 to 100. Each
// counter difference saturates at 0, so counters that went backwards (iowait
// can, and positions shift when a CPU goes offline) never wrap.
double busyPercent(const CPUService::CpuTimes& prev, const CPUService::CpuTimes& cur);

// The CPU model a /proc/cpuinfo text gives, without surrounding blanks: the
// first "model name" value; without one, "Hardware" (ARM SoCs), "cpu"
// (POWER, cut before its remarks) or "Model" (ARM boards), in that order of
// preference; empty when none carries text.
std::string_view parseCpuModel(std::string_view cpuinfo);

// "4× Cortex-A76 + 4× Cortex-A55" from the CPU implementer and part lines
// of an ARM /proc/cpuinfo, the larger cores first; empty when a core is not
// one of Arm's own that the table knows.
std::string armCoreSummary(std::string_view cpuinfo);

// The SoC from a device-tree "compatible" file, its last entry without the
// vendor: "RK3399" for "pine64,rockpro64\0rockchip,rk3399\0".
std::string parseSocCompatible(std::string_view text);

// The text of a device-tree "model" file (ended by a NUL), without blanks.
std::string_view parseDeviceTreeModel(std::string_view text);

// The CPUs of a kernel CPU list ("0-15,20"); empty when it does not parse.
std::vector<int> parseCpuList(std::string_view list);

// The leading CPU number of a kernel CPU list ("0,8", "0-1", "3"); self when
// the list is empty or does not start with a number.
int firstSibling(std::string_view list, int self);

}  // namespace cpustat

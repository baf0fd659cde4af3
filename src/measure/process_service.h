// Process snapshots from /proc: the busiest processes of all users and of ours.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct ProcessUsage {
    int pid = 0;
    std::string name;
    std::string user;
    double cpu_usage = 0.0;  // percent of one core
    double memory_mb = 0.0;  // resident, MiB
    uid_t uid = 0;
};

struct ProcessLists {
    std::vector<ProcessUsage> top;
    std::vector<ProcessUsage> user;
};

// The fields of /proc/<pid>/stat the service uses. name points into the
// parsed text and holds the kernel's raw bytes.
struct PidStat {
    std::string_view name;
    uint64_t utime = 0;  // clock ticks
    uint64_t stime = 0;  // clock ticks
    int64_t rss = 0;     // pages
};

// Parses the whole text of a stat file; nullopt when it is not one.
std::optional<PidStat> parsePidStat(std::string_view text);

// The real uid from the "Uid:" line of a status text.
std::optional<uid_t> parseStatusUid(std::string_view text);

// The login name of uid in a passwd text (first line whose third field is the
// uid in decimal).
std::optional<std::string_view> passwdUserName(std::string_view text, uid_t uid);

class ProcessService {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit ProcessService(std::string root = "/");
    // clock replaces the steady clock, so tests choose the interval.
    ProcessService(std::string root, Clock clock);

    ProcessLists getProcesses();

private:
    struct ProcTime {
        uint64_t utime = 0;
        uint64_t stime = 0;
    };
    struct LightProc {
        int pid = 0;
        uid_t uid = 0;
        std::string name;
        double cpu_usage = 0.0;
        double memory_mb = 0.0;
    };
    std::string getUserName(uid_t uid);
    bool readUid(int pid, uid_t& uid);
    ProcessUsage toUsage(const LightProc& p);

    std::string root_;
    Clock clock_;
    std::unordered_map<int, ProcTime> prev_times_;
    std::chrono::steady_clock::time_point prev_timestamp_{};
    uid_t current_uid_ = 0;
    std::unordered_map<unsigned, std::string> user_cache_;
    long clock_ticks_ = 100;
    long page_size_ = 4096;

    // Reused from scan to scan so the walk does not allocate per process.
    std::string proc_dir_;
    std::string path_;
    std::string stat_buf_;
    std::string status_buf_;
    std::unordered_map<int, ProcTime> current_times_;
    std::vector<LightProc> procs_;
    std::vector<LightProc*> order_;
};

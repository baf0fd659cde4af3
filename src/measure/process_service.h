// Process snapshots from /proc: every process the user may see, and ours.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A name's collation key, made once and shared by every copy of its row
// (the worker's, the hub's, a page's): in most locales a key is several
// times as long as the name. Null stands for the empty key.
using NameKey = std::shared_ptr<const std::string>;

struct ProcessUsage {
    int pid = 0;
    std::string name;
    std::string user;
    double cpu_usage = 0.0;  // percent of one core
    double memory_mb = 0.0;  // resident, MiB
    uid_t uid = 0;
    int threads = 0;
    int64_t start_time = 0;  // Unix seconds, 0 when unknown
    // Clock ticks after boot at which it started, 0 when unknown: with the
    // pid it names one process, also after the pid was taken by another.
    uint64_t start_ticks = 0;
    // The name case-folded as a collation key of the user's locale: names
    // sort by strcmp of their keys.
    NameKey name_key;
};

// The fields of /proc/<pid>/stat the service uses. name points into the
// parsed text and holds the kernel's raw bytes.
struct PidStat {
    std::string_view name;
    uint64_t flags = 0;  // the kernel's PF_* bits
    uint64_t utime = 0;  // clock ticks
    uint64_t stime = 0;  // clock ticks
    int64_t rss = 0;     // pages
    int64_t threads = 0;
    uint64_t start_ticks = 0;  // since boot
};

// Parses the whole text of a stat file; nullopt when it is not one.
std::optional<PidStat> parsePidStat(std::string_view text);

// The real uid from the "Uid:" line of a status text.
std::optional<uid_t> parseStatusUid(std::string_view text);

// Seconds since boot, the first figure of a /proc/uptime text.
std::optional<double> parseUptime(std::string_view text);

// The boot time (the "btime" line) of a /proc/stat text, in Unix seconds.
std::optional<int64_t> parseBootTime(std::string_view text);

// A process name's sort key: case-folded, in the user's collation (so
// "bash" and "Xorg" sort as a reader expects, not capitals first).
NameKey processNameKey(const std::string& name);

// The login name of uid in a passwd text (first line whose third field is the
// uid in decimal).
std::optional<std::string_view> passwdUserName(std::string_view text, uid_t uid);

class ProcessService {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Takes a first snapshot, so the first getProcesses() has a baseline.
    explicit ProcessService(std::string root = "/");
    // clock replaces the steady clock, so tests choose the interval.
    ProcessService(std::string root, Clock clock);

    // Every process the user may see, busiest first (ties by pid). The
    // user's own are those whose uid is the program's: one list serves both
    // pages, as twenty thousand rows copied twice are megabytes.
    std::vector<ProcessUsage> getProcesses();

private:
    // What one snapshot keeps of a process for the next: its counters, and
    // its name with the collation key made for it, which is costly to make.
    struct ProcTime {
        uint64_t utime = 0;
        uint64_t stime = 0;
        std::string name;
        NameKey key;
    };
    static bool readAt(int dir, const char* path, std::string& buf, size_t max_bytes);
    bool readUid(int dir, const char* entry, const PidStat& st, uid_t& uid);
    // A newcomer's CPU share: its CPU ticks over the seconds it has run.
    double firstShare(uint64_t cpu_ticks, uint64_t start_ticks, int64_t threads, double uptime) const;
    // The user's name for uid, kept for the next process of the same uid.
    const std::string& userName(uid_t uid);

    std::string root_;
    Clock clock_;
    std::unordered_map<int, ProcTime> prev_times_;
    std::chrono::steady_clock::time_point prev_timestamp_{};
    std::unordered_map<unsigned, std::string> user_cache_;

    long clock_ticks_ = 100;
    long page_size_ = 4096;
    int64_t boot_time_ = 0;

    // Reused from scan to scan so the walk does not allocate per process.
    std::string proc_dir_;
    std::string uptime_path_;
    // Whether proc_dir_ is the kernel's (owners are the processes'), not a
    // copied tree.
    bool on_procfs_ = false;
    uint64_t scans_ = 0;
    std::string path_;
    std::string stat_buf_;
    std::string status_buf_;
    // Only its buckets outlast a scan: the nodes go as soon as the maps swap.
    std::unordered_map<int, ProcTime> current_times_;
};

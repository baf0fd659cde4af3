// Disk throughput from /proc/diskstats and filesystem use from statvfs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kept_open_file.h"

// One device line of /proc/diskstats.
struct DiskStatsEntry {
    std::string_view name;      // points into the parsed text
    uint64_t sectors_read = 0;  // 512-byte units, whatever the device's sector size
    uint64_t sectors_written = 0;
};

// The lines that carry a name and both sector counters, in file order. out is
// cleared first (its capacity is kept). Free of I/O.
void parseDiskstats(std::string_view text, std::vector<DiskStatsEntry>& out);

// One line of /proc/self/mountinfo, the fields that matter here.
struct MountEntry {
    std::string_view device;  // "major:minor"
    std::string_view root;    // the directory of the filesystem mounted here ("/" for its root)
    std::string mount_point;  // with the kernel's octal escapes (\040 ...) undone
    std::string_view fs_type;
    std::string_view source;  // "/dev/nvme0n1p2"
};

// The well-formed lines in file order; out is cleared first. Free of I/O.
void parseMountinfo(std::string_view text, std::vector<MountEntry>& out);

// Filesystem types kept on a local block device, whose statvfs answers from
// memory: no tmpfs or overlay, no squashfs (snaps), no network or FUSE
// filesystem, whose server or daemon could leave statvfs hanging.
bool isBlockFilesystem(std::string_view fs_type);

// The mounts worth showing: block filesystems, each device once (btrfs
// subvolumes of one filesystem share its device number), by the mount of the
// device's root when there is one, else its first mount. In file order.
std::vector<MountEntry> pickFilesystems(const std::vector<MountEntry>& mounts);

// Whether the whole device name (listed in /sys/block) is counted. Loop, RAM
// and compressed-RAM devices are not: their bytes are files or memory. A
// stacked device (device-mapper: LVM, dm-crypt, multipath; md RAID) is
// counted only when none of its slaves is a known block device or
// partition: its bytes are counted on the disks beneath it already, and a
// mirror's members count what the disks really did.
bool countsAsDisk(std::string_view name, const std::vector<std::string>& slaves,
                  const std::function<bool(const std::string&)>& is_block_or_partition);

struct DiskSpeed {
    // Both unknown until a second reading gives a first interval.
    std::optional<double> read_bytes_per_sec;
    std::optional<double> write_bytes_per_sec;

    std::string readFormatted() const;  // as NetworkSpeed::format; "0K" while unknown
    std::string writeFormatted() const;
};

// One counted device and its rates over the last interval.
struct DiskDevice {
    std::string name;                          // "nvme0n1", as /sys/block names it
    std::optional<double> read_bytes_per_sec;  // unknown for its first interval
    std::optional<double> write_bytes_per_sec;
};

struct FilesystemUse {
    std::string mount_point;
    std::string source;
    std::string fs_type;
    uint64_t total_bytes = 0;
    uint64_t used_bytes = 0;
    uint64_t available_bytes = 0;  // to an ordinary user
};

class DiskService {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using StatFs = std::function<bool(const std::string& path, FilesystemUse& out)>;

    explicit DiskService(std::string root = "/");
    // clock replaces the steady clock, statfs the statvfs call (tests).
    DiskService(std::string root, Clock clock, StatFs statfs = {});

    // Reads /proc/diskstats (a pread through a kept descriptor) and returns
    // the summed rates of the counted devices since the last call.
    DiskSpeed getSpeed();
    // The counted devices with their rates of the last getSpeed().
    const std::vector<DiskDevice>& devices() const { return devices_; }

    // Reads mountinfo and statvfs of each picked filesystem. Cheap (a few
    // system calls answered from memory), but nothing needs it every tick.
    void refreshFilesystems();
    const std::vector<FilesystemUse>& filesystems() const { return filesystems_; }

private:
    struct Counted {
        std::string name;
        uint64_t read = 0;  // sectors at the last reading
        uint64_t written = 0;
        bool has_baseline = false;  // read and written hold a reading
    };

    // Which devices of the current diskstats text count, from /sys/block.
    void discover();
    bool sameNames() const;

    std::string root_;
    std::string diskstats_path_;
    fileutil::KeptOpenFile diskstats_file_{diskstats_path_};
    Clock clock_;
    StatFs statfs_;
    std::string buf_;
    std::vector<DiskStatsEntry> entries_;
    // The names of the last text's lines, to see when devices come or go.
    std::vector<std::string> known_names_;
    // For each line of the last text: its index in counted_, or -1.
    std::vector<int> line_to_counted_;
    std::vector<Counted> counted_;
    std::vector<DiskDevice> devices_;
    std::vector<FilesystemUse> filesystems_;
    std::chrono::steady_clock::time_point prev_time_{};
    bool have_prev_ = false;
};

/*
 * Turns successive readings of the kernel's sector counters into byte rates, and separately lists
 * the space used on block-device mounts. getSpeed() reads the counters, has discover() rebuild the
 * line-to-device map when the names change, then divides the differences by the time since the
 * last reading. Parsed entries are views into buf_, valid until its next read, so names that must
 * last are copied. refreshFilesystems() shares no state with the rates beyond root_: it parses the
 * mount table, keeps one mount per device and asks statfs_ for the sizes.
 */
#include "measure/disk_service.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "measure/network_service.h"
#include "platform/file_util.h"
#include "platform/text_util.h"

namespace {

constexpr double kSectorBytes = 512.0;

// The next blank-separated field of line from pos; empty at the end.
std::string_view nextField(std::string_view line, size_t& pos) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    // pos is left on the blank after the field, so repeated calls walk the line. The result is a
    // view into line, not a copy.
    const size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
    return line.substr(start, pos - start);
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

int octalDigit(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

// mountinfo writes blank, tab, newline and backslash in paths as "\ooo".
std::string unescapeMountPath(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Three more characters must follow the backslash; a shorter or non-octal sequence is
        // copied through unchanged.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const int a = octalDigit(s[i + 1]), b = octalDigit(s[i + 2]), c = octalDigit(s[i + 3]);
            // A first digit of at most 3 keeps the value within one byte (\377 is 255). "\040"
            // gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
            if (a >= 0 && b >= 0 && c >= 0 && a <= 3) {
                out.push_back(static_cast<char>(a * 64 + b * 8 + c));
                // Together with the loop's own ++i this passes all four characters of the escape.
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Fills in the three sizes only; the names the caller has already put in out stay as they are.
bool realStatFs(const std::string& path, FilesystemUse& out) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return false;
    // statvfs counts blocks in f_frsize units; f_bsize stands in when that is zero.
    const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    out.total_bytes = static_cast<uint64_t>(st.f_blocks) * unit;
    // The counts are unsigned, so more free blocks than blocks would wrap to a huge figure; it
    // gives 0 instead.
    out.used_bytes = static_cast<uint64_t>(st.f_blocks >= st.f_bfree ? st.f_blocks - st.f_bfree : 0) * unit;
    // f_bavail leaves out blocks reserved for root, so used plus available can be less than total.
    out.available_bytes = static_cast<uint64_t>(st.f_bavail) * unit;
    return true;
}

}  // namespace

void parseDiskstats(std::string_view text, std::vector<DiskStatsEntry>& out) {
    out.clear();
    size_t pos = 0;
    std::string_view line;
    while (textutil::nextLine(text, pos, line)) {
        // major minor name, then reads, reads merged, sectors read, ms
        // reading, writes, writes merged, sectors written, ...
        size_t p = 0;
        if (!textutil::parseU64(line, p) || !textutil::parseU64(line, p)) continue;
        DiskStatsEntry e;
        e.name = nextField(line, p);
        if (e.name.empty()) continue;
        // Seven counters reach as far as sectors written. In "8 0 sda 100 5 2048 30 50 2 4096 ..."
        // v[2] is 2048 and v[6] is 4096; a line that ends sooner is dropped whole.
        std::optional<uint64_t> v[7];
        bool complete = true;
        for (auto& field : v) {
            field = textutil::parseU64(line, p);
            if (!field) {
                complete = false;
                break;
            }
        }
        if (!complete) continue;
        e.sectors_read = *v[2];
        e.sectors_written = *v[6];
        out.push_back(e);
    }
}

void parseMountinfo(std::string_view text, std::vector<MountEntry>& out) {
    out.clear();
    size_t pos = 0;
    std::string_view line;
    while (textutil::nextLine(text, pos, line)) {
        size_t p = 0;
        nextField(line, p);  // mount id
        nextField(line, p);  // parent id
        MountEntry m;
        m.device = nextField(line, p);
        m.root = nextField(line, p);
        const std::string_view mount_point = nextField(line, p);
        nextField(line, p);  // mount options
        // Optional fields ("shared:1", "master:2") up to the lone "-".
        std::string_view f;
        do {
            f = nextField(line, p);
        } while (!f.empty() && f != "-");
        // An empty f means the line ran out before the separator, so the type and source cannot be
        // located.
        if (f != "-") continue;
        m.fs_type = nextField(line, p);
        m.source = nextField(line, p);
        if (m.device.find(':') == std::string_view::npos || mount_point.empty() || m.fs_type.empty()) continue;
        // The other fields stay views into text, and source keeps its escapes until
        // refreshFilesystems() undoes them.
        m.mount_point = unescapeMountPath(mount_point);
        out.push_back(std::move(m));
    }
}

bool isBlockFilesystem(std::string_view fs_type) {
    static constexpr std::string_view kTypes[] = {
        "ext2", "ext3",     "ext4", "xfs",    "btrfs",    "vfat",    "exfat", "ntfs3", "ntfs",
        "f2fs", "bcachefs", "jfs",  "nilfs2", "reiserfs", "hfsplus", "udf",   "msdos",
    };
    return std::find(std::begin(kTypes), std::end(kTypes), fs_type) != std::end(kTypes);
}

std::vector<MountEntry> pickFilesystems(const std::vector<MountEntry>& mounts) {
    std::vector<MountEntry> out;
    for (const MountEntry& m : mounts) {
        if (!isBlockFilesystem(m.fs_type)) continue;
        auto same = std::find_if(out.begin(), out.end(), [&](const MountEntry& o) { return o.device == m.device; });
        if (same == out.end()) out.push_back(m);
        else if (same->root != "/" && m.root == "/") *same = m;
    }
    return out;
}

bool countsAsDisk(std::string_view name, const std::vector<std::string>& slaves,
                  const std::function<bool(const std::string&)>& is_block_or_partition) {
    if (name.empty() || startsWith(name, "loop") || startsWith(name, "ram") || startsWith(name, "zram")) return false;
    // A device without slaves passes, since none_of is true for an empty list.
    return std::none_of(slaves.begin(), slaves.end(), is_block_or_partition);
}

std::string DiskSpeed::readFormatted() const { return NetworkSpeed::format(read_bytes_per_sec.value_or(0.0)); }
std::string DiskSpeed::writeFormatted() const { return NetworkSpeed::format(write_bytes_per_sec.value_or(0.0)); }

DiskService::DiskService(std::string root)
    : DiskService(std::move(root), [] { return std::chrono::steady_clock::now(); }) {}

DiskService::DiskService(std::string root, Clock clock, StatFs statfs)
    : root_(std::move(root)),
      diskstats_path_(fileutil::underRoot(root_, "/proc/diskstats")),
      clock_(std::move(clock)),
      statfs_(statfs ? std::move(statfs) : StatFs(realStatFs)) {
    // The first reading is the baseline of the first interval.
    getSpeed();
}

bool DiskService::sameNames() const {
    // Order matters as well as content, because line_to_counted_ is indexed by line position.
    if (entries_.size() != known_names_.size()) return false;
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].name != known_names_[i]) return false;
    return true;
}

void DiskService::discover() {
    const std::string sys_block = fileutil::underRoot(root_, "/sys/block");
    const std::vector<std::string> block = fileutil::listDir(sys_block);
    std::unordered_set<std::string> known(block.begin(), block.end());
    // Partitions are subdirectories of their disk named after it (sda1 in
    // sda, nvme0n1p2 in nvme0n1).
    for (const std::string& dev : block)
        for (std::string& child : fileutil::listDir(fileutil::joinPath(sys_block, dev)))
            if (child.size() > dev.size() && startsWith(child, dev)) known.insert(std::move(child));
    auto is_known = [&known](const std::string& n) { return known.count(n) != 0; };
    // Slaves are looked up among disks and partitions, but only whole disks may be counted: a
    // partition's traffic is already in its disk's counters.
    const std::unordered_set<std::string> whole(block.begin(), block.end());

    std::vector<Counted> counted;
    line_to_counted_.assign(entries_.size(), -1);
    known_names_.clear();
    for (size_t i = 0; i < entries_.size(); ++i) {
        std::string name(entries_[i].name);
        known_names_.push_back(name);
        if (whole.count(name) == 0) continue;
        const std::string slaves_dir = fileutil::joinPath(fileutil::joinPath(sys_block, name), "slaves");
        if (!countsAsDisk(name, fileutil::listDir(slaves_dir), is_known)) continue;
        // A device still there keeps its baseline.
        Counted c;
        // Searches the old list, which must therefore stay intact until the loop is done.
        auto before = std::find_if(counted_.begin(), counted_.end(), [&](const Counted& o) { return o.name == name; });
        if (before != counted_.end()) c = *before;
        c.name = std::move(name);
        line_to_counted_[i] = static_cast<int>(counted.size());
        counted.push_back(std::move(c));
    }
    counted_ = std::move(counted);
    // Rates left over at an index may belong to another device; getSpeed() resets them right after
    // this call.
    devices_.resize(counted_.size());
    for (size_t i = 0; i < counted_.size(); ++i) devices_[i].name = counted_[i].name;
}

DiskSpeed DiskService::getSpeed() {
    const auto now = clock_();
    const double elapsed =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - prev_time_).count()) / 1e9;
    // prev_time_ is not moved here, so the interval keeps growing and frequent callers still get a
    // new reading once 0.1 s has passed.
    if (have_prev_ && elapsed < 0.1) {
        // Too short an interval to divide by: the last rates stand.
        DiskSpeed last;
        double r = 0, w = 0;
        for (const DiskDevice& d : devices_) {
            r += d.read_bytes_per_sec.value_or(0.0);
            w += d.write_bytes_per_sec.value_or(0.0);
        }
        last.read_bytes_per_sec = r;
        last.write_bytes_per_sec = w;
        return last;
    }

    diskstats_file_.read(buf_);
    parseDiskstats(buf_, entries_);
    // Must come between parsing and the loop below, which needs one map element per entry.
    if (!sameNames()) discover();

    double sum_read = 0, sum_written = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const int ci = line_to_counted_[i];
        if (ci < 0) continue;
        Counted& c = counted_[static_cast<size_t>(ci)];
        DiskDevice& dev = devices_[static_cast<size_t>(ci)];
        const DiskStatsEntry& e = entries_[i];
        dev.read_bytes_per_sec.reset();
        dev.write_bytes_per_sec.reset();
        // A counter that went back wrapped (32-bit kernels) or its device
        // was made anew under the same name: how much moved is not known,
        // so this interval counts nothing for it rather than a wrong spike.
        if (c.has_baseline && e.sectors_read >= c.read && e.sectors_written >= c.written) {
            // 2048 sectors over 2 s give 2048 * 512 / 2 = 524288 bytes per second. On the very
            // first reading elapsed is meaningless, but no device has a baseline then, so it is
            // not used.
            const double r = static_cast<double>(e.sectors_read - c.read) * kSectorBytes / elapsed;
            const double w = static_cast<double>(e.sectors_written - c.written) * kSectorBytes / elapsed;
            dev.read_bytes_per_sec = r;
            dev.write_bytes_per_sec = w;
            sum_read += r;
            sum_written += w;
        }
        // Stored even when the counters went back, so the next interval starts from the new
        // values.
        c.read = e.sectors_read;
        c.written = e.sectors_written;
        c.has_baseline = true;
    }

    DiskSpeed speed;
    if (have_prev_) {
        speed.read_bytes_per_sec = sum_read;
        speed.write_bytes_per_sec = sum_written;
    }
    have_prev_ = true;
    prev_time_ = now;
    return speed;
}

void DiskService::refreshFilesystems() {
    std::string text;
    std::vector<MountEntry> mounts;
    // mounts holds views into text, so text must outlive it. If the file cannot be read, mounts
    // stays empty and the list ends up empty.
    if (fileutil::readFile(fileutil::underRoot(root_, "/proc/self/mountinfo"), text)) parseMountinfo(text, mounts);
    filesystems_.clear();
    for (const MountEntry& m : pickFilesystems(mounts)) {
        FilesystemUse use;
        use.mount_point = m.mount_point;
        use.source = textutil::sanitizeUtf8(unescapeMountPath(m.source));
        use.fs_type = std::string(m.fs_type);
        // The call needs the path's exact bytes, so the mount point is made valid UTF-8 only
        // afterwards. A mount whose query fails is left out.
        if (!statfs_(fileutil::underRoot(root_, m.mount_point), use)) continue;
        use.mount_point = textutil::sanitizeUtf8(use.mount_point);
        filesystems_.push_back(std::move(use));
    }
}

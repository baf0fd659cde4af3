#include "measure/disk_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "scratch_tree.h"

namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

struct ManualClock {
    steady_clock::time_point now{seconds(1000)};
    DiskService::Clock fn() {
        return [this] { return now; };
    }
};

// The fixture machine, copied so a test can change its counters: an NVMe
// disk under dm-crypt and LVM, two SATA disks in an md mirror, an SD card,
// a CD drive, and loop, RAM and zram devices.
struct DiskTree {
    ScratchTree tree;
    ManualClock clock;
    DiskTree() {
        std::filesystem::copy(testutil::fixtureDir("disk_mixed"), tree.root(),
                              std::filesystem::copy_options::recursive);
    }
    // One diskstats line in the kernel's shape (17 numbers after the name).
    static std::string line(const std::string& name, uint64_t read, uint64_t written) {
        return "   8       0 " + name + " 10 0 " + std::to_string(read) + " 5 10 0 " + std::to_string(written) +
               " 5 0 10 10 0 0 0 0 0 0\n";
    }
    // Writes the devices' lines in name order.
    void diskstats(const std::map<std::string, std::pair<uint64_t, uint64_t>>& devs,
                   const std::string& extra = {}) const {
        std::string text;
        for (const auto& [name, rw] : devs) text += line(name, rw.first, rw.second);
        tree.write("proc/diskstats", text + extra);
    }
};

std::vector<std::string> names(const std::vector<DiskDevice>& devs) {
    std::vector<std::string> out;
    for (const DiskDevice& d : devs) out.push_back(d.name);
    return out;
}

}  // namespace

TEST(DiskstatsParser, NameAndSectorColumns) {
    const std::string text =
        " 259       0 nvme0n1 120000 3000 9000000 40000 80000 2000 6000000 50000 0 60000 90000 0 0 0 0 1000 2000\n"
        "   8      16 sdb 4000 0 300000 1000 2000 0 200000 2000 0 3000 3000\n"  // before 4.18: 11 numbers
        "   8      17 short 1 2 3\n"                                            // too few numbers
        "garbage line\n"
        "   8  32\n"
        " 253 0 dm-0 1 2 18446744073709551615 4 5 6 7\n";
    std::vector<DiskStatsEntry> out;
    parseDiskstats(text, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].name, "nvme0n1");
    EXPECT_EQ(out[0].sectors_read, 9000000u);
    EXPECT_EQ(out[0].sectors_written, 6000000u);
    EXPECT_EQ(out[1].name, "sdb");
    EXPECT_EQ(out[1].sectors_read, 300000u);
    EXPECT_EQ(out[1].sectors_written, 200000u);
    EXPECT_EQ(out[2].name, "dm-0");
    EXPECT_EQ(out[2].sectors_read, UINT64_MAX);
    EXPECT_EQ(out[2].sectors_written, 7u);
    parseDiskstats("", out);
    EXPECT_TRUE(out.empty());
}

TEST(DiskCounting, WholeDevicesWithoutStackedOrVirtualOnes) {
    auto known = [](const std::string& n) { return n == "sda1" || n == "dm-0" || n == "loop3"; };
    struct Case {
        const char* name;
        std::vector<std::string> slaves;
        bool counted;
    } cases[] = {
        {"nvme0n1", {}, true},
        {"sda", {}, true},
        {"mmcblk0", {}, true},
        {"loop0", {}, false},
        {"ram0", {}, false},
        {"zram0", {}, false},
        {"dm-0", {"sda1"}, false},          // dm-crypt or LVM on a counted disk
        {"dm-1", {"dm-0"}, false},          // LVM on dm-crypt
        {"md0", {"sda1", "sdb1"}, false},   // a mirror's members count the real writes
        {"dm-2", {"loop3"}, false},         // on a loop device: its file is on a disk
        {"dm-3", {"nothing-known"}, true},  // nothing beneath it is counted
        {"", {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(countsAsDisk(c.name, c.slaves, known), c.counted) << c.name;
}

TEST(DiskService, CountsTheFixtureMachinesDisksOnce) {
    DiskTree t;
    DiskService svc(t.tree.root(), t.clock.fn());
    EXPECT_EQ(names(svc.devices()), (std::vector<std::string>{"nvme0n1", "sda", "sdb", "mmcblk0", "sr0"}));
    // The first reading is only a baseline.
    for (const DiskDevice& d : svc.devices()) EXPECT_FALSE(d.read_bytes_per_sec) << d.name;
}

TEST(DiskService, RatesInBytesFrom512ByteSectorsOfWholeDevicesOnly) {
    DiskTree t;
    t.diskstats({{"nvme0n1", {1000, 2000}}, {"sda", {0, 0}}},
                DiskTree::line("nvme0n1p2", 5, 5) + DiskTree::line("dm-0", 7, 7) + DiskTree::line("loop0", 9, 9));
    DiskService svc(t.tree.root(), t.clock.fn());
    DiskSpeed first = svc.getSpeed();  // too soon after the baseline: nothing new
    t.clock.now += seconds(2);
    t.diskstats({{"nvme0n1", {1000 + 4096, 2000 + 8}}, {"sda", {100, 0}}},
                DiskTree::line("nvme0n1p2", 1u << 30, 1u << 30) + DiskTree::line("dm-0", 1u << 30, 1u << 30) +
                    DiskTree::line("loop0", 1u << 30, 1u << 30));
    DiskSpeed s = svc.getSpeed();
    ASSERT_TRUE(s.read_bytes_per_sec && s.write_bytes_per_sec);
    EXPECT_DOUBLE_EQ(*s.read_bytes_per_sec, (4096.0 + 100.0) * 512 / 2);
    EXPECT_DOUBLE_EQ(*s.write_bytes_per_sec, 8.0 * 512 / 2);
    ASSERT_EQ(names(svc.devices()), (std::vector<std::string>{"nvme0n1", "sda"}));
    EXPECT_DOUBLE_EQ(*svc.devices()[0].read_bytes_per_sec, 4096.0 * 512 / 2);
    EXPECT_DOUBLE_EQ(*svc.devices()[1].read_bytes_per_sec, 100.0 * 512 / 2);
    EXPECT_EQ(s.readFormatted(), " 1.0M");
    EXPECT_EQ(s.writeFormatted(), " 2.0K");
    EXPECT_TRUE(first.read_bytes_per_sec);
}

// A counter that went back, a device that left and one that came: no
// negative rate, no spike, and the others still counted.
TEST(DiskService, WrapsAndVanishingDevicesGiveNoNegativeRate) {
    DiskTree t;
    t.diskstats({{"nvme0n1", {5000, 5000}}, {"sda", {4294967000u, 4294967000u}}, {"mmcblk0", {10, 10}}});
    DiskService svc(t.tree.root(), t.clock.fn());
    struct Step {
        const char* what;
        std::map<std::string, std::pair<uint64_t, uint64_t>> devs;
        std::vector<std::string> counted;
        double read;  // bytes per second over the step's 2 s
    } steps[] = {
        {"sda wraps at 32 bits",
         {{"nvme0n1", {5100, 5000}}, {"sda", {200, 200}}, {"mmcblk0", {10, 10}}},
         {"mmcblk0", "nvme0n1", "sda"},
         100.0 * 256},
        {"sda counts on from there",
         {{"nvme0n1", {5100, 5000}}, {"sda", {300, 200}}, {"mmcblk0", {10, 10}}},
         {"mmcblk0", "nvme0n1", "sda"},
         100.0 * 256},
        {"the card is pulled", {{"nvme0n1", {5200, 5000}}, {"sda", {300, 200}}}, {"nvme0n1", "sda"}, 100.0 * 256},
        {"it is back, counting from 0: a baseline only",
         {{"nvme0n1", {5200, 5000}}, {"sda", {300, 200}}, {"mmcblk0", {8, 0}}},
         {"mmcblk0", "nvme0n1", "sda"},
         0.0},
        {"every device gone", {}, {}, 0.0},
    };
    for (const Step& step : steps) {
        t.clock.now += seconds(2);
        t.diskstats(step.devs);
        DiskSpeed s = svc.getSpeed();
        ASSERT_TRUE(s.read_bytes_per_sec) << step.what;
        EXPECT_DOUBLE_EQ(*s.read_bytes_per_sec, step.read) << step.what;
        EXPECT_GE(*s.write_bytes_per_sec, 0.0) << step.what;
        EXPECT_EQ(names(svc.devices()), step.counted) << step.what;
        for (const DiskDevice& d : svc.devices()) {
            EXPECT_GE(d.read_bytes_per_sec.value_or(0), 0.0) << step.what << " " << d.name;
            EXPECT_GE(d.write_bytes_per_sec.value_or(0), 0.0) << step.what << " " << d.name;
        }
    }
    // Without the file at all: no disks, a rate of 0.
    t.clock.now += seconds(2);
    t.tree.remove("proc/diskstats");
    EXPECT_EQ(svc.getSpeed().read_bytes_per_sec.value_or(-1), 0.0);
    EXPECT_TRUE(svc.devices().empty());
}

TEST(Mountinfo, BlockFilesystemsOncePerDeviceAndNoNetworkMount) {
    DiskTree t;
    std::vector<std::string> asked;
    DiskService svc(t.tree.root(), t.clock.fn(), [&](const std::string& path, FilesystemUse& out) {
        asked.push_back(path.substr(t.tree.root().size()));
        out.total_bytes = 100;
        out.used_bytes = 40;
        out.available_bytes = 55;
        return path.find("CARD") == std::string::npos;  // the card's statvfs fails
    });
    svc.refreshFilesystems();
    // Each btrfs subvolume and the bind mount of the RAID's folder share
    // their filesystem's device; tmpfs, overlay, the snap's squashfs, NFS,
    // SMB and sshfs are never asked.
    EXPECT_EQ(asked, (std::vector<std::string>{"/", "/boot/efi", "/mnt/my raid", "/media/u/CARD"}));
    ASSERT_EQ(svc.filesystems().size(), 3u);
    EXPECT_EQ(svc.filesystems()[0].fs_type, "btrfs");
    EXPECT_EQ(svc.filesystems()[0].source, "/dev/mapper/vg-root");
    EXPECT_EQ(svc.filesystems()[1].fs_type, "vfat");
    EXPECT_EQ(svc.filesystems()[2].mount_point, "/mnt/my raid");
    EXPECT_EQ(svc.filesystems()[2].used_bytes, 40u);
}

TEST(Mountinfo, ParserFieldsAndTheRootMountPreferred) {
    std::vector<MountEntry> m;
    parseMountinfo(
        "40 26 8:1 /sub /mnt/a rw - ext4 /dev/sda1 rw\n"
        "41 26 8:1 / /mnt/b rw shared:3 master:1 - ext4 /dev/sda1 rw\n"
        "42 26 8:2 / /mnt/tab\\011and\\134 rw - xfs /dev/sda2 rw\n"
        "43 26 8:3 / /mnt/c rw no-separator ext4 /dev/sda3 rw\n"
        "44 26 8:4 / /mnt/d rw -\n"
        "short line\n",
        m);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].root, "/sub");
    EXPECT_EQ(m[1].device, "8:1");
    EXPECT_EQ(m[1].source, "/dev/sda1");
    EXPECT_EQ(m[2].mount_point, "/mnt/tab\tand\\");
    const std::vector<MountEntry> picked = pickFilesystems(m);
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[0].mount_point, "/mnt/b");
    EXPECT_EQ(picked[1].fs_type, "xfs");
    for (const char* type : {"tmpfs", "overlay", "squashfs", "nfs", "nfs4", "cifs", "fuse.sshfs", "fuseblk", "9p"})
        EXPECT_FALSE(isBlockFilesystem(type)) << type;
    for (const char* type : {"ext4", "xfs", "btrfs", "vfat", "exfat", "ntfs3", "f2fs"})
        EXPECT_TRUE(isBlockFilesystem(type)) << type;
}

/*
 * Checks the GPU service and its free parsers against fixture trees that imitate sys and proc,
 * with fake command-line tools on PATH and a stub management library. Detection happens in the
 * service's constructor, so a test that relies on fake tools or the stub creates them first, and
 * the service keeps using that environment afterwards. Reads through nvidia-smi are asynchronous:
 * a refresh returns the answers already collected and starts a query, so those tests refresh, run
 * the main context until the query ends, then refresh again. Figures that need an interval use a
 * hand-driven clock and a writable copy of the tree, changed between two refreshes. The entries of
 * gpus() and of a usage result correspond by index, which the tests use to match a reading to its
 * card.
 */
#include "measure/gpu_service.h"

#include <fcntl.h>
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_tools.h"
#include "platform/file_util.h"
#include "platform/subprocess.h"
#include "test_util.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

// FakeTools::count looks for these as substrings of logged calls, so a query with the fields in
// another order would count as zero calls. The columns arrive in this order too:
// parseNvidiaUtilization reads them as gpu, memory and encoder.
const char* const kUtilArgs = "--query-gpu=utilization.gpu,utilization.memory,utilization.encoder";
const char* const kAppsArgs = "--query-compute-apps=gpu_bus_id,pid,process_name,used_memory";
const char* const kCsv = "--format=csv,noheader,nounits";

std::string fixture(const std::string& name) { return testutil::fixtureDir(name); }
using testutil::childrenOfUs;
using testutil::FakeTools;
using testutil::gone;
using testutil::spinUntil;
using testutil::TempDir;
using testutil::writeFile;

std::string readText(const std::string& path) { return fileutil::readFile(path); }

// Records every file and directory opened inside the watched directories.
class OpenWatch {
public:
    // inotify does not watch recursively, so every real directory below the root gets a watch of
    // its own; one created later goes unseen. IN_NONBLOCK lets opened() drain the queue and
    // return, where a blocking read would wait for the next event.
    explicit OpenWatch(const std::string& root) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), root_(root) {
        // The recursive iterator does not yield the root itself, so it is added by hand. Walking
        // the tree then opens watched directories and queues events, which the constructor
        // discards before a test starts looking.
        watch(root);
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_directory() && !e.is_symlink()) watch(e.path().string());
        opened();  // our own walk above
    }
    ~OpenWatch() { ::close(fd_); }
    // A copy would hold the same descriptor, and the first destructor to run would close it under
    // the other object.
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Paths, relative to the watched root, opened since the last call.
    std::set<std::string> opened() {
        // A set folds repeated opens of one path into one entry, so the tests learn which files
        // were opened, not how often.
        std::set<std::string> out;
        // The kernel fills this buffer with whole event records back to back. The alignment is
        // what allows the bytes to be read through an inotify_event pointer below.
        alignas(struct inotify_event) char buf[16384];
        for (;;) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            // An empty queue gives -1 with EAGAIN on this non-blocking descriptor, which is the
            // normal way out of the loop.
            if (n <= 0) break;
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<struct inotify_event*>(p);
                std::string path = dirs_[ev->wd];
                // The length is 0 when the event concerns the watched directory itself, and the
                // path is then just that directory's. Otherwise the name is appended:
                // "card0/device" and "gpu_busy_percent" give "card0/device/gpu_busy_percent",
                // while a file directly under the root gets no leading slash.
                if (ev->len) path += std::string(path.empty() ? "" : "/") + ev->name;
                out.insert(path);
                // Records vary in size. len covers the name with its terminator and padding, so
                // header plus len lands exactly on the next record.
                p += sizeof(struct inotify_event) + ev->len;
            }
        }
        return out;
    }

private:
    void watch(const std::string& dir) {
        int wd = ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
        if (wd < 0) return;
        // The root's own relative path is ".", stored as an empty string so that opened() reports
        // "card0" and not "./card0". The tests compare against paths in that form.
        std::string rel = fs::path(dir).lexically_relative(root_).string();
        dirs_[wd] = rel == "." ? "" : rel;
    }

    int fd_;
    std::string root_;
    std::map<int, std::string> dirs_;
};

// A root whose sys tree is a fixture's and whose proc tree is built here.
class ProcTree {
public:
    // The sys half is a link into the shared fixture, so a test must not write below it; only proc
    // lives in the temporary directory. The service is given root() and sees both as one machine.
    explicit ProcTree(const std::string& sys_fixture) {
        fs::create_directory_symlink(fixture(sys_fixture) + "/sys", root() + "/sys");
        fs::create_directories(root() + "/proc");
    }
    const std::string& root() const { return dir_.path(); }
    std::string procDir() const { return root() + "/proc"; }

    // One process whose descriptors, from 3 on, carry the given fdinfo texts.
    void add(int pid, const std::string& comm, const std::vector<std::string>& fdinfos) {
        const std::string p = procDir() + "/" + std::to_string(pid);
        writeFile(p + "/comm", comm + "\n");
        fs::create_directories(p + "/fd");
        fs::create_directories(p + "/fdinfo");
        int fd = 3;
        for (const auto& text : fdinfos) {
            // The link target follows from the text: anything with a "drm-" key looks like an open
            // render node, the rest like a pipe. The link and the fdinfo file must share the same
            // number, since that is how proc pairs them. The target need not exist for the link to
            // be made.
            const std::string target = text.find("drm-") != std::string::npos ? "/dev/dri/renderD128" : "pipe:[48213]";
            fs::create_symlink(target, p + "/fd/" + std::to_string(fd));
            writeFile(p + "/fdinfo/" + std::to_string(fd), text);
            ++fd;
        }
    }

    // The descriptor names of pid in the order the directory lists them.
    std::vector<std::string> fdOrder(int pid) const {
        return fileutil::listDir(procDir() + "/" + std::to_string(pid) + "/fd");
    }

private:
    TempDir dir_;
};

std::string sample(const std::string& name) { return readText(fixture("gpu-fdinfo/" + name)); }

// Builds the text of one DRM client in the older drm-memory key family, with sizes in KiB. An
// empty pdev leaves the drm-pdev line out, which makes the client count for whichever AMD card is
// asked. VRAM and GTT are added up by the service: 2048 and 1024 KiB make 3 MB.
std::string amdClient(const std::string& pdev, uint64_t vram_kib, uint64_t gtt_kib) {
    std::string s = "pos:\t0\nflags:\t02100002\ndrm-driver:\tamdgpu\n";
    if (!pdev.empty()) s += "drm-pdev:\t" + pdev + "\n";
    s += "drm-memory-vram:\t" + std::to_string(vram_kib) + " KiB\n";
    s += "drm-memory-gtt: \t" + std::to_string(gtt_kib) + " KiB\n";
    return s;
}

// A comparable copy of the three process fields the tests check. The equality operator is what
// lets the gmock container matchers compare rows.
struct Row {
    int pid;
    std::string name;
    uint64_t vram_mb;
    bool operator==(const Row& o) const { return pid == o.pid && name == o.name && vram_mb == o.vram_mb; }
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Row. Without it a failed match would print raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << "{" << r.pid << ", " << r.name << ", " << r.vram_mb << "}"; }

// Keeps the service's order, so ElementsAre on the result also checks the sorting by memory.
std::vector<Row> rows(const GPUUsage& u) {
    std::vector<Row> out;
    for (const auto& p : u.processes) out.push_back({p.pid, p.name, p.vram_mb});
    return out;
}

}  // namespace

// ---- naming -------------------------------------------------------------

TEST(GpuNames, ShortensVendorPrefixesRevisionsAndKnownDevices) {
    // Besides the vendor prefixes, the table fixes the edges: a trailing revision is cut, but a
    // name that is nothing but a revision stays, as cutting it would leave no name. Blanks around
    // a real name go, while a string of blanks or an empty one comes back unchanged.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Advanced Micro Devices, Inc. [AMD/ATI] Device 150e (rev c1)", "AMD Radeon 890M"},
        {"Advanced Micro Devices, Inc. [AMD/ATI] Device 150d", "AMD Radeon 890M"},
        {"Advanced Micro Devices, Inc. [AMD/ATI] Device 1507 (rev c0)", "AMD Radeon RX 9070 XT"},
        {"Advanced Micro Devices, Inc. [AMD/ATI] Navi 31 [Radeon RX 7900 XT/7900 XTX/7900M] (rev c8)",
         "AMD Navi 31 [Radeon RX 7900 XT/7900 XTX/7900M]"},
        {"Advanced Micro Devices, Inc. Device 1506", "AMD Radeon RX 9070"},
        {"Intel Corporation Meteor Lake-P [Intel Arc Graphics] (rev 08)", "Intel Meteor Lake-P [Intel Arc Graphics]"},
        {"NVIDIA Corporation GA106M [GeForce RTX 3060 Mobile / Max-Q] (rev a1)",
         "NVIDIA GA106M [GeForce RTX 3060 Mobile / Max-Q]"},
        {"NVIDIA GeForce RTX 4090", "NVIDIA GeForce RTX 4090"},
        {"  GeForce GTX 1650  ", "GeForce GTX 1650"},
        {"(rev c1)", "(rev c1)"},
        {"   ", "   "},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(shortenGPUName(c.in), c.out) << c.in;
}

// ---- parsers ------------------------------------------------------------

TEST(GpuParsers, ToolLinesAndUevent) {
    // Only the first line counts, and the name begins after a colon followed by a space. Splitting
    // at the first bare colon would fail here, because the slot "c4:00.0" contains one. A line
    // without the separator is taken whole.
    EXPECT_EQ(parseLspciName("c4:00.0 VGA compatible controller: Advanced Micro Devices, Inc. [AMD/ATI] Device "
                             "150e (rev c1)\n01:00.0 other: line\n"),
              "Advanced Micro Devices, Inc. [AMD/ATI] Device 150e (rev c1)");
    EXPECT_EQ(parseLspciName("no separator\n"), "no separator");
    EXPECT_EQ(parseLspciName(""), "");

    // The slot name is what detection passes to lspci -s. A uevent that has a PCI_ID but no slot
    // line gives an empty string; the vendor and device pair is not taken for an address.
    EXPECT_EQ(parsePciSlotName(readText(fixture("gpu-amd-intel/sys/class/drm/card0/device/uevent"))), "0000:c4:00.0");
    EXPECT_EQ(parsePciSlotName("DRIVER=amdgpu\nPCI_ID=1002:150E\n"), "");

    // Of the four lines, the blank one and the one without a bus id are dropped. The ids are
    // normalised by cutting the eight-digit domain to four and lowering the case, so
    // "00000000:C1:00.0" becomes "0000:c1:00.0" and can be compared with ids from other sources.
    auto cards = parseNvidiaCards(
        "00000000:01:00.0, NVIDIA GeForce RTX 4090\n\n00000000:C1:00.0, NVIDIA RTX A2000 12GB\n"
        "no bus id\n");
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].bus_id, "0000:01:00.0");  // sysfs's form: four-digit domain
    EXPECT_EQ(cards[0].name, "NVIDIA GeForce RTX 4090");
    EXPECT_EQ(cards[1].bus_id, "0000:c1:00.0");

    // An unreadable line still produces an entry of zeros. The query asks for no bus id, so a
    // line's position is the only link to its card, and dropping one would shift the later cards'
    // figures. Within a line, each [N/A] becomes 0 without spoiling its neighbours.
    auto util = parseNvidiaUtilization("37, 12, 0\n45, [N/A], [N/A]\n[N/A], 30, 5\ngarbage\n");
    ASSERT_EQ(util.size(), 4u);
    EXPECT_EQ((std::vector<int>{util[0].gpu, util[0].memory, util[0].encoder}), (std::vector<int>{37, 12, 0}));
    EXPECT_EQ((std::vector<int>{util[1].gpu, util[1].memory, util[1].encoder}), (std::vector<int>{45, 0, 0}));
    EXPECT_EQ((std::vector<int>{util[2].gpu, util[2].memory, util[2].encoder}), (std::vector<int>{0, 30, 5}));
    EXPECT_EQ((std::vector<int>{util[3].gpu, util[3].memory, util[3].encoder}), (std::vector<int>{0, 0, 0}));
    EXPECT_TRUE(parseNvidiaUtilization("").empty());

    // Two of seven lines survive. The others lack a numeric memory figure, a numeric pid, a name,
    // the memory column or the bus id. Bus id and pid are taken from the left and memory from the
    // right, so what lies between is the name even when it contains a comma.
    auto apps = parseNvidiaComputeApps(
        "00000000:01:00.0, 4242, /usr/bin/python3, 1536\n00000000:01:00.0, 4343, /opt/render/bin/render, [N/A]\n"
        "00000000:01:00.0, [N/A], x, 5\n00000000:01:00.0, 12, , 5\n00000000:01:00.0, 13, y\n"
        "00000000:02:00.0, 77, /opt/a, b/run, 64\n4242, /usr/bin/python3, 1536\n");
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].bus_id, "0000:01:00.0");
    EXPECT_EQ(apps[0].process.pid, 4242);
    EXPECT_EQ(apps[0].process.name, "/usr/bin/python3");
    EXPECT_EQ(apps[0].process.vram_mb, 1536u);
    EXPECT_EQ(apps[1].bus_id, "0000:02:00.0");
    EXPECT_EQ(apps[1].process.name, "/opt/a, b/run");  // a comma in the name
}

// Three key families are accepted: drm-memory, drm-total and drm-resident, with resident winning
// when total is also present, so 8 MiB is reported and not 16. A bare number means bytes, and KiB
// and MiB are scaled. A value with another unit is ignored. The client flag is set only when a
// VRAM or GTT figure was read, which is why the i915 sample yields a pdev and yet is no client.
TEST(GpuParsers, FdinfoKeyFamiliesAndUnits) {
    struct Case {
        const char* what;
        std::string text;
        bool client;
        uint64_t vram;
        uint64_t gtt;
        const char* pdev;
    } cases[] = {
        {"amdgpu 5.19", sample("amdgpu-5.19.txt"), true, 2048 << 10, 1024 << 10, "0000:03:00.0"},
        {"amdgpu 6.8", sample("amdgpu-6.8.txt"), true, 27768 << 10, 4 << 20, "0000:c4:00.0"},
        {"resident beats total", "drm-total-vram:\t16 MiB\ndrm-resident-vram:\t8 MiB\n", true, 8 << 20, 0, ""},
        {"bytes", "drm-total-gtt:\t3145728\n", true, 0, 3 << 20, ""},
        {"KiB", "drm-resident-vram:\t1536 KiB\n", true, 1536 << 10, 0, ""},
        {"unknown unit", "drm-memory-vram:\t5 GiB\n", false, 0, 0, ""},
        {"other regions only", sample("i915.txt"), false, 0, 0, "0000:00:02.0"},
        {"not a DRM file", sample("pipe.txt"), false, 0, 0, ""},
        {"key is matched whole", "drm-memory-vramx:\t5 KiB\nxdrm-memory-gtt:\t5 KiB\n", false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        DrmFdinfo info = parseDrmFdinfo(c.text);
        EXPECT_EQ(info.client, c.client) << c.what;
        EXPECT_EQ(info.vram_bytes, c.vram) << c.what;
        EXPECT_EQ(info.gtt_bytes, c.gtt) << c.what;
        EXPECT_EQ(info.pdev, c.pdev) << c.what;
    }
}

// ---- detection ----------------------------------------------------------

TEST(GpuDetect, DrmCardsInListingOrderSkippingConnectorsAndOtherVendors) {
    // Must precede the service, whose constructor runs lspci to name the cards it finds.
    FakeTools tools({"lspci"}, fixture("gpu-amd-intel/tools"));
    GPUService svc(fixture("gpu-amd-intel"));

    // Directory order depends on the file system, so the expected order is taken from the same
    // listing function and not written down. Connector entries and other names are filtered out
    // here just as the service is expected to skip them.
    std::vector<std::string> order;
    for (const auto& e : fileutil::listDir(fixture("gpu-amd-intel/sys/class/drm")))
        if (e == "card0" || e == "card1") order.push_back(e);
    // The expected sysfs paths leave out the fixture root; the service reports them as they would
    // be on a real machine.
    const GPUInfo amd{GPUInfo::Type::AMD, "AMD Radeon 890M", "/sys/class/drm/card0/device"};
    const GPUInfo intel{GPUInfo::Type::Intel, "Intel Meteor Lake-P [Intel Arc Graphics]",
                        "/sys/class/drm/card1/device"};

    ASSERT_EQ(svc.gpus().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const GPUInfo& want = order[i] == "card0" ? amd : intel;
        EXPECT_EQ(svc.gpus()[i].type, want.type);
        EXPECT_EQ(svc.gpus()[i].name, want.name);
        EXPECT_EQ(svc.gpus()[i].sysfs_path, want.sysfs_path);
    }
    // The matcher also fixes the number of calls: one lspci per card, by full slot address, and
    // none for a connector or a skipped vendor.
    EXPECT_THAT(tools.calls(), UnorderedElementsAre(::testing::EndsWith("lspci -s 0000:c4:00.0"),
                                                    ::testing::EndsWith("lspci -s 0000:00:02.0")));
}

TEST(GpuDetect, NvidiaCardsComeFirstThenTheDrmCards) {
    // The tools read from a single answers directory, so the answers of both fixtures are merged
    // into one. Where both have a file of the same name, the one copied last wins.
    TempDir answers;
    for (const char* dir : {"gpu-nvidia-two/tools", "gpu-amd-two/tools"})
        fs::copy(fixture(dir), answers.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    FakeTools tools({"nvidia-smi", "lspci"}, answers.path());
    GPUService svc(fixture("gpu-amd-two"));

    ASSERT_EQ(svc.gpus().size(), 4u);
    EXPECT_EQ(svc.gpus()[0].name, "NVIDIA GeForce RTX 4090");
    EXPECT_EQ(svc.gpus()[1].name, "NVIDIA RTX A2000 12GB");
    // These cards are known only from nvidia-smi's answer, as the sys tree holds just the two AMD
    // cards. That is why their sysfs path is empty.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(svc.gpus()[i].type, GPUInfo::Type::NVIDIA);
        EXPECT_EQ(svc.gpus()[i].sysfs_path, "");
    }
    // The order between the two DRM cards follows the directory listing, so name and path are
    // joined and compared as a set. Joining them still catches a name given to the wrong card.
    std::set<std::string> drm;
    for (size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(svc.gpus()[i].type, GPUInfo::Type::AMD);
        drm.insert(svc.gpus()[i].name + " @ " + svc.gpus()[i].sysfs_path);
    }
    EXPECT_THAT(drm,
                UnorderedElementsAre("AMD Navi 31 [Radeon RX 7900 XT/7900 XTX/7900M] @ /sys/class/drm/card0/device",
                                     "AMD Radeon 890M @ /sys/class/drm/card1/device"));
}

// An empty tool list leaves PATH pointing at a directory without lspci, so the name query cannot
// start and the vendor alone decides the name.
TEST(GpuDetect, WithoutLspciCardsAreNamedByVendor) {
    FakeTools tools({}, "");
    GPUService svc(fixture("gpu-amd-intel"));
    std::set<std::string> names;
    for (const auto& g : svc.gpus()) names.insert(g.name);
    EXPECT_THAT(names, UnorderedElementsAre("AMD GPU", "Intel GPU"));
}

TEST(GpuDetect, NoCardGivesThePlaceholder) {
    struct Case {
        const char* what;
        std::vector<std::string> tools;
        const char* answers;
    } cases[] = {
        {"no nvidia-smi", {}, "gpu-nvidia-one"},
        {"no output", {"nvidia-smi"}, "gpu-nvidia-empty"},
        {"driver not loaded", {"nvidia-smi"}, "gpu-nvidia-failing"},
    };
    for (const auto& c : cases) {
        FakeTools tools(c.tools, fixture(c.answers) + "/tools");
        GPUService svc(fixture(c.answers));
        ASSERT_EQ(svc.gpus().size(), 1u) << c.what;
        EXPECT_EQ(svc.gpus()[0].type, GPUInfo::Type::None) << c.what;
        EXPECT_EQ(svc.gpus()[0].name, "No GPU detected") << c.what;
        EXPECT_EQ(svc.gpus()[0].sysfs_path, "") << c.what;

        // The placeholder also gets a usage entry, so callers can index usage by card without a
        // special case. A full read with processes must start no query for it.
        auto usage = svc.getAllGPUUsage(true);
        ASSERT_EQ(usage.size(), 1u) << c.what;
        EXPECT_EQ(usage[0].model_name, "No GPU detected");
        EXPECT_EQ(usage[0].utilization + usage[0].memory_utilization + usage[0].video_utilization, 0);
        EXPECT_TRUE(usage[0].processes.empty());
        EXPECT_FALSE(svc.toolQueriesRunning());
    }
}

// The name query runs inside the constructor and blocks it, unlike later refreshes, so its time
// limit shows directly in how long construction takes. The bounds leave room around two seconds
// for a loaded machine. A zombie would still answer signal 0, so gone() proves that the child was
// reaped and not merely killed.
TEST(GpuDetect, HangingNameQueryIsCutOffAndReaped) {
    FakeTools tools({"nvidia-smi"}, fixture("gpu-nvidia-hang-start/tools"));
    const gint64 t0 = g_get_monotonic_time();
    GPUService svc(fixture("gpu-nvidia-hang-start"));
    const gint64 took_ms = (g_get_monotonic_time() - t0) / 1000;

    EXPECT_GE(took_ms, 1900);
    EXPECT_LT(took_ms, 4000);
    ASSERT_EQ(svc.gpus().size(), 1u);
    EXPECT_EQ(svc.gpus()[0].type, GPUInfo::Type::None);
    auto pids = tools.pids("--query-gpu=pci.bus_id,name");
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(gone(pids[0]));
    EXPECT_TRUE(childrenOfUs().empty());
}

// ---- AMD and Intel readers ----------------------------------------------

TEST(GpuRead, FastReadOpensOnlyTheCardsOwnFilesAndStartsNothing) {
    FakeTools tools({"nvidia-smi", "lspci"}, fixture("gpu-amd-intel/tools"));
    GPUService svc(fixture("gpu-amd-intel"));
    ASSERT_EQ(svc.gpus().size(), 2u);  // the tool names no NVIDIA card
    // Detection has already run the tools once, so the later check compares with this count and
    // not with zero.
    const size_t calls_after_start = tools.calls().size();

    // Created after the service so that the files opened during detection are not reported.
    // Rereading through a descriptor that is already open raises no open event, which is how the
    // later rounds can show new figures and still leave the watch empty.
    OpenWatch watch(fixture("gpu-amd-intel/sys/class/drm"));
    for (int round = 0; round < 3; ++round) {
        auto usage = svc.getAllGPUUsage(false);
        ASSERT_EQ(usage.size(), 2u);
        for (const auto& u : usage) {
            if (u.model_name == "AMD Radeon 890M") {
                EXPECT_EQ(u.utilization, 37);
                EXPECT_EQ(u.memory_utilization, 0);  // no memory busy file
            } else {
                EXPECT_EQ(u.model_name, "Intel Meteor Lake-P [Intel Arc Graphics]");
                EXPECT_EQ(u.utilization, 23);  // 300 of 1300 MHz
                EXPECT_EQ(u.memory_utilization, 0);
            }
            EXPECT_EQ(u.video_utilization, 0);
            EXPECT_TRUE(u.processes.empty());
        }
        if (round == 0) {
            EXPECT_THAT(watch.opened(),
                        UnorderedElementsAre("card0/device/power/runtime_status", "card0/device/gpu_busy_percent",
                                             "card1/device/power/runtime_status", "card1/gt_cur_freq_mhz",
                                             "card1/gt_max_freq_mhz"));
        } else {
            EXPECT_THAT(watch.opened(), IsEmpty()) << "the files stay open between refreshes";
        }
    }
    EXPECT_EQ(tools.calls().size(), calls_after_start);
    EXPECT_FALSE(svc.toolQueriesRunning());
    EXPECT_TRUE(childrenOfUs().empty());
}

// Each card must use the clock files beside its own device entry; shared files would give all
// three the same figure. Percentages are cut, not rounded: 1950 of 2450 MHz is 79.6 and reads 79.
// A missing maximum gives 0 instead of a division by zero. The results are keyed by path because
// the listing order is not fixed.
TEST(GpuRead, IntelReadsTheClocksOfItsOwnDrmEntry) {
    FakeTools tools({}, "");
    GPUService svc(fixture("gpu-intel-three"));
    ASSERT_EQ(svc.gpus().size(), 3u);
    auto usage = svc.getAllGPUUsage(false);
    ASSERT_EQ(usage.size(), 3u);
    std::map<std::string, int> by_path;
    for (size_t i = 0; i < 3; ++i) by_path[svc.gpus()[i].sysfs_path] = usage[i].utilization;
    EXPECT_EQ(by_path["/sys/class/drm/card0/device"], 23);  // 300 / 1300
    EXPECT_EQ(by_path["/sys/class/drm/card1/device"], 79);  // 1950 / 2450
    EXPECT_EQ(by_path["/sys/class/drm/card2/device"], 0);   // no maximum
}

// The zeros alone would not prove much, as a file could simply contain 0. The list of opened files
// does: for the sleeping card it contains the power status and nothing else, while the other
// card's two busy files are there.
TEST(GpuRead, SuspendedCardIsNotRead) {
    FakeTools tools({}, "");
    GPUService svc(fixture("gpu-amd-two"));
    ASSERT_EQ(svc.gpus().size(), 2u);

    OpenWatch watch(fixture("gpu-amd-two/sys/class/drm"));
    auto usage = svc.getAllGPUUsage(false);
    ASSERT_EQ(usage.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        if (svc.gpus()[i].sysfs_path == "/sys/class/drm/card0/device") {
            EXPECT_EQ(usage[i].utilization, 0);
            EXPECT_EQ(usage[i].memory_utilization, 0);
        } else {
            EXPECT_EQ(usage[i].utilization, 12);
            EXPECT_EQ(usage[i].memory_utilization, 4);
        }
    }
    EXPECT_THAT(watch.opened(),
                UnorderedElementsAre("card0/device/power/runtime_status", "card1/device/power/runtime_status",
                                     "card1/device/gpu_busy_percent", "card1/device/mem_busy_percent"));
}

// ---- AMD processes ------------------------------------------------------

TEST(GpuProcesses, LargestDrmFileOfEachProcessCounts) {
    ProcTree tree("gpu-amd-intel");
    // Descriptors of one client report the same memory; whichever the
    // listing gives first, the largest is the process's figure, and a first
    // descriptor with 0 KiB does not hide a later one that holds memory.
    tree.add(100, "Xwayland", {sample("pipe.txt"), amdClient("", 2048, 1024), amdClient("", 40960, 0)});
    // An empty comm falls back to the process id as the name, hence "101" in the expected rows.
    tree.add(101, "", {amdClient("", 5120, 0)});
    tree.add(102, "idle", {sample("pipe.txt"), amdClient("", 0, 0), amdClient("", 9999, 0)});
    tree.add(103, "cat", {sample("pipe.txt")});
    // A client holding no memory at all is left out of the list, not shown with 0.
    tree.add(104, "bad\xff\xfename", {amdClient("", 1024, 0)});
    tree.add(106, "none", {amdClient("", 0, 0)});
    // The same in the other order, so one of each pair is listed empty-first
    // whatever order the file system lists in.
    tree.add(107, "idle2", {sample("pipe.txt"), amdClient("", 9999, 0), amdClient("", 0, 0)});
    tree.add(108, "Xwayland2", {sample("pipe.txt"), amdClient("", 40960, 0), amdClient("", 2048, 1024)});
    // The scan has to pass over an entry whose name is no number, and below it one whose name is a
    // number but which is a plain file.
    writeFile(tree.procDir() + "/self", "not a process");
    writeFile(tree.procDir() + "/105", "a file, not a process directory");
    FakeTools tools({}, "");
    GPUService svc(tree.root());

    // Figures are the largest descriptor, not the sum: adding up Xwayland's two would give 43 MB,
    // not 40. Partial megabytes are cut, so 9999 KiB is 9. Each of the two invalid bytes in
    // process 104's name becomes one U+FFFD replacement character, EF BF BD in UTF-8.
    std::vector<Row> want = {{100, "Xwayland", 40}, {108, "Xwayland2", 40},
                             {102, "idle", 9},      {107, "idle2", 9},
                             {101, "101", 5},       {104, "bad\xEF\xBF\xBD\xEF\xBF\xBDname", 1}};

    auto usage = svc.getAllGPUUsage(true);
    const GPUUsage& amd = usage[svc.gpus()[0].type == GPUInfo::Type::AMD ? 0 : 1];
    // Compared without order because the equal figures, 40 twice and 9 twice, may come in either
    // order. The loop after it checks separately that the memory never increases down the list.
    EXPECT_THAT(rows(amd), ::testing::UnorderedElementsAreArray(want));
    for (size_t i = 1; i < amd.processes.size(); ++i) EXPECT_GE(amd.processes[i - 1].vram_mb, amd.processes[i].vram_mb);
    const GPUUsage& intel = usage[svc.gpus()[0].type == GPUInfo::Type::AMD ? 1 : 0];
    EXPECT_TRUE(intel.processes.empty());
}

TEST(GpuProcesses, ElevenClientsGiveTheTenLargestLargestFirst) {
    ProcTree tree("gpu-amd-intel");
    // Since 7 and 11 share no factor, i * 7 % 11 runs through 0 to 10 once each, so the sizes are
    // 5 to 15 MB in scrambled order: 5, 12, 8 and so on. Creation order can therefore not pass for
    // sorting.
    for (int i = 0; i < 11; ++i)
        tree.add(200 + i, "p" + std::to_string(i), {amdClient("", (5 + i * 7 % 11) * 1024, 0)});
    FakeTools tools({}, "");
    GPUService svc(tree.root());
    auto usage = svc.getAllGPUUsage(true);
    const GPUUsage& amd = usage[svc.gpus()[0].type == GPUInfo::Type::AMD ? 0 : 1];
    ASSERT_EQ(amd.processes.size(), 10u);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(amd.processes[i].vram_mb, 15u - i);  // 15 .. 6; 5 is dropped
}

// VRAM and GTT may come in different units within one file, so both are turned into bytes and
// added before the result is cut to megabytes: 8 MiB and 2048 KiB give 10, and 3145728 and 1048576
// bytes give 4.
TEST(GpuProcesses, NewKeyFamilyHonoursUnits) {
    ProcTree tree("gpu-amd-intel");
    tree.add(300, "mib", {"drm-driver:\tamdgpu\ndrm-resident-vram:\t8 MiB\ndrm-resident-gtt:\t2048 KiB\n"});
    tree.add(301, "bytes", {"drm-driver:\tamdgpu\ndrm-total-vram:\t3145728\ndrm-total-gtt:\t1048576\n"});
    tree.add(302, "both", {sample("amdgpu-6.8.txt")});
    tree.add(303, "kib", {"drm-driver:\tamdgpu\ndrm-resident-vram:\t1536 KiB\n"});
    FakeTools tools({}, "");
    GPUService svc(tree.root());
    auto usage = svc.getAllGPUUsage(true);
    const GPUUsage& amd = usage[svc.gpus()[0].type == GPUInfo::Type::AMD ? 0 : 1];
    // 27768 KiB of VRAM + 4 MiB of GTT = 31 MiB; 1536 KiB = 1 MiB.
    EXPECT_THAT(rows(amd),
                ElementsAre(Row{302, "both", 31}, Row{300, "mib", 10}, Row{301, "bytes", 4}, Row{303, "kib", 1}));
}

TEST(GpuProcesses, ClientsCountOnlyForTheirOwnCard) {
    ProcTree tree("gpu-amd-two");
    tree.add(400, "game", {sample("amdgpu-5.19.txt")});    // 0000:03:00.0, 3 MiB
    tree.add(401, "desktop", {sample("amdgpu-6.8.txt")});  // 0000:c4:00.0, 31 MiB
    // One process with a client on each card. Its figure must be taken per card, so the awake card
    // shows 200 and neither 300 nor the other card's 100.
    tree.add(402, "both", {amdClient("0000:03:00.0", 100 << 10, 0), amdClient("0000:c4:00.0", 200 << 10, 0)});
    tree.add(403, "old", {amdClient("", 5 << 10, 0)});  // no drm-pdev: counts for every card
    tree.add(404, "intel", {sample("i915.txt")});
    FakeTools tools({}, "");
    GPUService svc(tree.root());
    auto usage = svc.getAllGPUUsage(true);
    ASSERT_EQ(usage.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // card0 sleeps: it lists nothing.
        if (svc.gpus()[i].sysfs_path == "/sys/class/drm/card0/device")
            EXPECT_TRUE(usage[i].asleep && usage[i].processes.empty());
        else
            EXPECT_THAT(rows(usage[i]),
                        ElementsAre(Row{402, "both", 200}, Row{401, "desktop", 31}, Row{403, "old", 5}));
    }
}

// The process is added before the watch is made, because only directories that exist at that
// moment are watched. The full read at the end is the control: an empty watch means something only
// if the same watch reports a real scan.
TEST(GpuProcesses, FastReadTouchesNoProc) {
    ProcTree tree("gpu-amd-intel");
    tree.add(500, "game", {sample("pipe.txt"), amdClient("", 4096, 0)});
    FakeTools tools({}, "");
    GPUService svc(tree.root());
    OpenWatch watch(tree.procDir());

    for (const auto& u : svc.getAllGPUUsage(false)) EXPECT_TRUE(u.processes.empty());
    EXPECT_TRUE(watch.opened().empty());

    auto usage = svc.getAllGPUUsage(true);  // the watch does see a real scan
    EXPECT_FALSE(watch.opened().empty());
    EXPECT_THAT(rows(usage[svc.gpus()[0].type == GPUInfo::Type::AMD ? 0 : 1]), ElementsAre(Row{500, "game", 4}));
}

// ---- NVIDIA -------------------------------------------------------------

TEST(GpuNvidia, OneQueryPerRefreshAndEachCardGetsItsOwnLine) {
    FakeTools tools({"nvidia-smi"}, fixture("gpu-nvidia-two/tools"));
    GPUService svc(fixture("gpu-nvidia-two"));
    ASSERT_EQ(svc.gpus().size(), 2u);

    // Nothing has answered yet: the first refresh shows zeros and asks.
    auto first = svc.getAllGPUUsage(false);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].utilization + first[1].utilization, 0);
    // Completions are delivered by the main context, so without running it the query would stay
    // pending and the next refresh would still show zeros.
    ASSERT_TRUE(spinUntil([&] { return !svc.toolQueriesRunning(); }, 3000));

    // Returns what the first refresh asked for and starts the next query. Waiting for that one
    // below makes sure it has been logged before the calls are counted.
    auto second = svc.getAllGPUUsage(false);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].model_name, "NVIDIA GeForce RTX 4090");
    EXPECT_EQ((std::vector<int>{second[0].utilization, second[0].memory_utilization, second[0].video_utilization}),
              (std::vector<int>{37, 12, 0}));
    EXPECT_EQ((std::vector<int>{second[1].utilization, second[1].memory_utilization, second[1].video_utilization}),
              (std::vector<int>{81, 45, 9}));
    EXPECT_TRUE(second[0].processes.empty());
    ASSERT_TRUE(spinUntil([&] { return !svc.toolQueriesRunning(); }, 3000));
    EXPECT_EQ(tools.count(kUtilArgs), 2);  // one per refresh, not one per card
    EXPECT_EQ(tools.count(kAppsArgs), 0);  // fast reads never ask for processes

    // This refresh is the first to ask for processes, and its answer is seen by the next one. That
    // one asks again, which makes the two process queries counted at the end.
    svc.getAllGPUUsage(true);
    ASSERT_TRUE(spinUntil([&] { return !svc.toolQueriesRunning(); }, 3000));
    auto with = svc.getAllGPUUsage(true);
    // Each card lists its own processes; the line whose memory is not a
    // number is left out.
    ASSERT_EQ(with.size(), 2u);
    EXPECT_THAT(rows(with[0]), ElementsAre(Row{4242, "/usr/bin/python3", 1536}));
    EXPECT_THAT(rows(with[1]), ElementsAre(Row{5150, "./train", 20480}));
    ASSERT_TRUE(spinUntil([&] { return !svc.toolQueriesRunning(); }, 3000));
    EXPECT_EQ(tools.count(kAppsArgs), 2);
}

TEST(GpuNvidia, GarbageAnswersGiveZeros) {
    FakeTools tools({"nvidia-smi"}, fixture("gpu-nvidia-garbage/tools"));
    GPUService svc(fixture("gpu-nvidia-garbage"));
    ASSERT_EQ(svc.gpus().size(), 1u);
    // The name query is answered properly in this fixture, so detection succeeds and only the
    // later answers are unusable.
    EXPECT_EQ(svc.gpus()[0].name, "NVIDIA GeForce GTX 1650");
    svc.getAllGPUUsage(true);
    ASSERT_TRUE(spinUntil([&] { return !svc.toolQueriesRunning(); }, 3000));
    auto usage = svc.getAllGPUUsage(true);
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].utilization + usage[0].memory_utilization + usage[0].video_utilization, 0);
    EXPECT_TRUE(usage[0].processes.empty());
    ASSERT_TRUE(spinUntil([&] { return !svc.toolQueriesRunning(); }, 3000));
}

// The parameter is the name of a fixture directory, used both as the service's root and for the
// tool's answers.
class HungTool : public ::testing::TestWithParam<const char*> {};

TEST_P(HungTool, NeverDelaysTheMainLoopAndIsKilledAfterTwoSeconds) {
    const std::string dir = GetParam();
    FakeTools tools({"nvidia-smi"}, fixture(dir + "/tools"));
    GPUService svc(fixture(dir));
    ASSERT_EQ(svc.gpus().size(), 1u);
    ASSERT_EQ(svc.gpus()[0].type, GPUInfo::Type::NVIDIA);

    // Carries the measurements into the GLib callbacks, which are plain functions and get one
    // pointer. Times are in microseconds, and 0 in started_at or idle_at means that the moment has
    // not come yet.
    struct Probe {
        GPUService* svc;
        GMainLoop* loop;
        gint64 last_tick = 0;
        gint64 max_gap = 0;
        gint64 max_refresh = 0;
        gint64 started_at = 0;
        gint64 idle_at = 0;
        int refreshes = 0;
        int nonzero = 0;
    } probe{&svc, g_main_loop_new(nullptr, FALSE)};
    probe.last_tick = g_get_monotonic_time();

    // A 10 ms heartbeat shows how long any callback of the loop was held up.
    guint tick = g_timeout_add(
        10,
        [](gpointer d) -> gboolean {
            auto* p = static_cast<Probe*>(d);
            gint64 now = g_get_monotonic_time();
            p->max_gap = std::max(p->max_gap, now - p->last_tick);
            p->last_tick = now;
            return G_SOURCE_CONTINUE;
        },
        &probe);
    guint refresh = g_timeout_add(
        100,
        [](gpointer d) -> gboolean {
            auto* p = static_cast<Probe*>(d);
            gint64 t0 = g_get_monotonic_time();
            // Odd rounds ask for processes and even ones do not, so both kinds of query get
            // started and both meet the hung tool.
            auto usage = p->svc->getAllGPUUsage(p->refreshes % 2 == 1);
            gint64 t1 = g_get_monotonic_time();
            p->max_refresh = std::max(p->max_refresh, t1 - t0);
            ++p->refreshes;
            // Counts the refreshes that show anything other than one card with zero load and no
            // processes. A query that gets no answer must leave no invented figures behind.
            if (usage.size() != 1 || usage[0].utilization != 0 || !usage[0].processes.empty()) ++p->nonzero;
            bool running = p->svc->toolQueriesRunning();
            // Only the first start and the first end are kept. The start is taken before the
            // refresh and the end after it, so the measured lifetime can come out slightly long,
            // by up to one 100 ms refresh period plus the call itself.
            if (running && p->started_at == 0) p->started_at = t0;
            if (!running && p->started_at != 0 && p->idle_at == 0) p->idle_at = t1;
            return G_SOURCE_CONTINUE;
        },
        &probe);
    g_timeout_add(
        3600,
        [](gpointer d) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(d));
            return G_SOURCE_REMOVE;
        },
        probe.loop);
    // Runs until the one-shot timer fires after 3.6 s, long enough for the query to be ended
    // within the 3.3 s allowed below and for a refresh to notice it.
    g_main_loop_run(probe.loop);
    // Both repeating sources point at the probe on the stack, and the wait for children at the end
    // runs the same default context. Left in place, they would fire there with a freed loop's
    // probe and start new refreshes. The quit timer has removed itself.
    g_source_remove(tick);
    g_source_remove(refresh);
    g_main_loop_unref(probe.loop);

    RecordProperty("max_heartbeat_gap_us", static_cast<int>(probe.max_gap));
    RecordProperty("max_refresh_us", static_cast<int>(probe.max_refresh));
    RecordProperty("query_lifetime_us", static_cast<int>(probe.idle_at - probe.started_at));
    // A query that waited for the hung tool would stall the loop for its
    // whole two-second limit; the bounds stay far from that and far from
    // what a loaded machine (or a sanitizer build) adds to a quick refresh.
    EXPECT_LT(probe.max_gap, 500 * 1000);
    EXPECT_LT(probe.max_refresh, 500 * 1000);
    EXPECT_EQ(probe.nonzero, 0);
    ASSERT_GT(probe.started_at, 0);
    ASSERT_GT(probe.idle_at, 0) << "the hung queries were never ended";
    // The lower bound shows that the tool was given its full time and not cut off early; the upper
    // one allows for the time it takes to end a child and for the refresh that notices.
    EXPECT_GE(probe.idle_at - probe.started_at, 1900 * 1000);
    EXPECT_LE(probe.idle_at - probe.started_at, 3300 * 1000);
    // One child of each kind, and no new try within the back-off.
    EXPECT_EQ(tools.count(kUtilArgs), 1);
    EXPECT_EQ(tools.count(kAppsArgs), 1);
    for (pid_t pid : tools.pids("--query-")) EXPECT_TRUE(gone(pid)) << pid;
    EXPECT_TRUE(spinUntil([] { return childrenOfUs().empty(); }, 1000));
}

INSTANTIATE_TEST_SUITE_P(GpuNvidia, HungTool, ::testing::Values("gpu-nvidia-hang", "gpu-nvidia-stubborn"));

TEST(GpuNvidia, DestroyingTheServiceKillsARunningQuery) {
    FakeTools tools({"nvidia-smi"}, fixture("gpu-nvidia-stubborn/tools"));
    auto svc = std::make_unique<GPUService>(fixture("gpu-nvidia-stubborn"));
    svc->getAllGPUUsage(false);
    ASSERT_TRUE(svc->toolQueriesRunning());
    // The query counts as running as soon as it is started, but the tool writes its log line a
    // little later. Reading the pid without this wait could find no entry, and at(0) would throw.
    ASSERT_TRUE(spinUntil([&] { return tools.count(kUtilArgs) == 1; }, 2000));
    pid_t pid = tools.pids(kUtilArgs).at(0);

    // Destroyed while the query is still running. The main context is run afterwards on purpose,
    // so that any completion still to come is delivered now, within the test.
    svc.reset();
    // The late completion must not reach the destroyed service (ASan checks).
    EXPECT_TRUE(spinUntil([&] { return gone(pid); }, 1500));
    EXPECT_TRUE(spinUntil([] { return childrenOfUs().empty(); }, 1000));
}

// ---- busy figures over the refresh interval -----------------------------

namespace {

// A writable copy of a fixture tree.
class ScratchCopy {
public:
    // Links are copied as links, so the tree keeps the shape of the fixture. Since the rest is a
    // real copy, a test can change counters between refreshes without touching the files other
    // tests read.
    explicit ScratchCopy(const std::string& name) {
        fs::copy(fixture(name), dir_.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    const std::string& root() const { return dir_.path(); }
    std::string path(const std::string& rel) const { return root() + "/" + rel; }
    void set(const std::string& rel, const std::string& text) const { writeFile(path(rel), text); }
    // A FIFO with no writer: opening it for reading would hang the test.
    void fifo(const std::string& rel) const {
        // mkfifo fails if the name is taken, so a regular file from the fixture has to go first.
        // The parent directories are made in case the fixture has no such file at all.
        fs::remove(path(rel));
        fs::create_directories(fs::path(path(rel)).parent_path());
        ASSERT_EQ(::mkfifo(path(rel).c_str(), 0600), 0);
    }

private:
    TempDir dir_;
};

// The returned function holds a pointer to this object and reads ms at each call, so a test moves
// time by adding to the field. The clock must outlive its use by the service; the tests declare it
// first.
struct ManualClock {
    int64_t ms = 1000000;
    std::function<int64_t()> fn() {
        return [this] { return ms; };
    }
};

// The stub management library, answering from dir and logging its calls.
class NvmlStub {
public:
    // Create it before the service, which is given library() as the path to load. The answers are
    // copied so that flag files and the log can be written next to them. With v1 the library that
    // has only the unversioned process calls is chosen.
    explicit NvmlStub(const std::string& dir, bool v1 = false)
        : library_(std::getenv(v1 ? "TREVANTO_NVML_STUB_V1" : "TREVANTO_NVML_STUB")) {
        fs::copy(dir, dir_.path(), fs::copy_options::recursive);
        ::setenv("NVML_STUB_DIR", dir_.path().c_str(), 1);
        ::setenv("NVML_STUB_LOG", (dir_.path() + "/calls.log").c_str(), 1);
    }
    ~NvmlStub() {
        ::unsetenv("NVML_STUB_DIR");
        ::unsetenv("NVML_STUB_LOG");
    }
    const std::string& library() const { return library_; }
    // An empty file in the stub's directory; its name alone selects the behaviour, as with
    // "init_fails". The tests set it before they create the service that loads the stub.
    void flag(const std::string& name) const { writeFile(dir_.path() + "/" + name, ""); }
    std::string calls() const { return fileutil::readFile(dir_.path() + "/calls.log"); }
    // The line break belongs to the search text, so a name is matched only at the end of a line.
    // Otherwise a count of the unversioned process call would also include its _v2 form.
    int count(const std::string& call) const {
        int n = 0;
        for (size_t p = 0; (p = calls().find(call + "\n", p)) != std::string::npos; ++p) ++n;
        return n;
    }
    void clearLog() const { writeFile(dir_.path() + "/calls.log", ""); }

private:
    std::string library_;
    TempDir dir_;
};

}  // namespace

TEST(GpuBusyParsers, ResidencyAndMetrics) {
    // The arguments are the old and new idle counters and the elapsed time in ms: 1400 of 2000 ms
    // idle is 70 percent, so 30 busy. Across the wrap, 1296 ms up to 2^32 plus 104 after it make
    // the same 1400. More idle than elapsed time gives 0, and so does an interval of zero length.
    EXPECT_EQ(residencyBusyPercent(1000, 2400, 2000), 30);
    EXPECT_EQ(residencyBusyPercent(4294966000u, 104, 2000), 30);  // the u32 counter wrapped
    EXPECT_EQ(residencyBusyPercent(0, 5000, 2000), 0);            // more idle than wall time
    EXPECT_EQ(residencyBusyPercent(5, 5, 2000), 100);
    EXPECT_EQ(residencyBusyPercent(5, 5, 0), 0);

    auto blob = [](const char* card) {
        return readText(fixture(std::string("gpu-amd-metrics/sys/class/drm/") + card + "/device/gpu_metrics"));
    };
    AmdGpuMetrics v13 = parseGpuMetrics(blob("card0"));
    ASSERT_TRUE(v13.valid);
    EXPECT_EQ(v13.gfx_activity, 42);
    EXPECT_EQ(v13.umc_activity, 17);
    EXPECT_EQ(v13.mm_activity, -1);  // 0xFFFF: the chip lacks it
    EXPECT_EQ(v13.power_w, 187);
    EXPECT_EQ(v13.clock_mhz, 2210);
    EXPECT_EQ(v13.temperature, 61);
    EXPECT_FALSE(parseGpuMetrics(blob("card1")).valid);  // v2.2: an APU's blob
    EXPECT_FALSE(parseGpuMetrics(blob("card2")).valid);  // v1.9: unknown
    // A blob cut short is refused as a whole, so no field is read past its end. Callers check
    // valid before using any other member.
    EXPECT_FALSE(parseGpuMetrics(blob("card0").substr(0, 20)).valid);
    EXPECT_FALSE(parseGpuMetrics("").valid);
}

TEST(GpuIntel, BusyFromRc6ResidencyOverTheIntervalAcrossTheWrap) {
    ScratchCopy tree("gpu-intel-i915");
    ManualClock clock;
    GPUService svc(tree.root());
    // The clock is replaced before the first reading, because that reading stores the time against
    // which the next interval is measured.
    svc.setMonotonicClock(clock.fn());
    ASSERT_EQ(svc.gpus().size(), 1u);
    EXPECT_EQ(svc.getAllGPUUsage(false)[0].utilization, 0);  // the first reading is the baseline
    clock.ms += 2000;
    tree.set("sys/class/drm/card0/gt/gt0/rc6_residency_ms", "104\n");  // 1400 ms idle after the wrap
    GPUUsage u = svc.getAllGPUUsage(false)[0];
    EXPECT_EQ(u.utilization, 30);
    EXPECT_EQ(u.clock_mhz, 700);
    // A read soon after (the GPU page opening) repeats the figure.
    clock.ms += 100;
    tree.set("sys/class/drm/card0/gt/gt0/rc6_residency_ms", "204\n");
    // Computed afresh, 100 ms of idle time within 100 ms would show 0 percent. The interval is too
    // short to be worth much, so the figure from the last full interval stands.
    EXPECT_EQ(svc.getAllGPUUsage(true)[0].utilization, 30);
}

TEST(GpuIntel, XeRenderGtAndClockFallbacks) {
    {
        ScratchCopy tree("gpu-intel-xe");
        ManualClock clock;
        GPUService svc(tree.root());
        svc.setMonotonicClock(clock.fn());
        // Sets the baseline; the residency counters mean nothing until a second reading gives a
        // difference.
        svc.getAllGPUUsage(false);
        clock.ms += 2000;
        tree.set("sys/class/drm/card0/device/tile0/gt0/gtidle/idle_residency_ms", "121500\n");
        tree.set("sys/class/drm/card0/device/tile0/gt1/gtidle/idle_residency_ms", "1001999\n");
        GPUUsage u = svc.getAllGPUUsage(false)[0];
        EXPECT_EQ(u.utilization, 25);  // gt0-rc: 1500 of 2000 ms idle; the media GT is not the load
        EXPECT_EQ(u.clock_mhz, 1650);
    }
    {
        // No residency file: the actual clock over the hardware maximum,
        // not the requested clock over the soft cap.
        GPUService svc(fixture("gpu-intel-clocks"));
        // A single reading is enough here, since a ratio of two clocks needs no earlier value to
        // compare with.
        EXPECT_EQ(svc.getAllGPUUsage(false)[0].utilization, 25);  // 350 / 1400
    }
}

TEST(GpuAmd, MetricsBlobOrBusyFileAveragedOverTheInterval) {
    ScratchCopy tree("gpu-amd-metrics");
    ManualClock clock;
    FakeTools tools({}, "");
    GPUService svc(tree.root());
    svc.setMonotonicClock(clock.fn());
    ASSERT_EQ(svc.gpus().size(), 3u);
    auto first = svc.getAllGPUUsage(false);
    // Keyed by path because the three cards come in listing order, while the expectations belong
    // to particular cards.
    std::map<std::string, GPUUsage> by;
    for (size_t i = 0; i < 3; ++i) by[svc.gpus()[i].sysfs_path] = first[i];
    const GPUUsage& v13 = by["/sys/class/drm/card0/device"];
    EXPECT_EQ(v13.utilization, 42);  // the firmware's average, not the busy file's 100
    EXPECT_EQ(v13.memory_utilization, 17);
    EXPECT_EQ(v13.power_w, 187);
    EXPECT_EQ(v13.vram_used_mb, 1536u);
    EXPECT_EQ(v13.vram_total_mb, 8192u);
    // The other two fall back to the busy file, sampled on a timer.
    EXPECT_EQ(by["/sys/class/drm/card1/device"].utilization, 100);
    // Armed because two of the cards depend on the busy file, a momentary figure that needs
    // several samples to be worth averaging.
    EXPECT_TRUE(svc.busySamplingArmed());

    // A figure that jumps between 0 and 100 averages to its share of the interval.
    for (const char* v : {"0\n", "100\n", "0\n"}) {
        for (const char* card : {"card1", "card2"})
            tree.set(std::string("sys/class/drm/") + card + "/device/gpu_busy_percent", v);
        // Stands in for the timer, which cannot fire here because nothing runs the main context
        // between the two refreshes. The number of samples is therefore exact.
        svc.takeBusySample();
    }
    // This is the value the refresh itself reads. With the samples 0, 100 and 0 before it, the
    // average is 200 / 4 = 50. The first refresh's 100 belongs to the interval before and would
    // make it 60.
    tree.set("sys/class/drm/card1/device/gpu_busy_percent", "100\n");
    tree.set("sys/class/drm/card2/device/gpu_busy_percent", "100\n");
    clock.ms += 2000;
    auto second = svc.getAllGPUUsage(false);
    for (size_t i = 0; i < 3; ++i) {
        if (svc.gpus()[i].sysfs_path != "/sys/class/drm/card0/device") {
            EXPECT_EQ(second[i].utilization, 50);
        }
    }

    // The timer takes its samples by itself and then stops.
    ASSERT_TRUE(spinUntil([&] { return !svc.busySamplingArmed(); }, 5000));
}

// The files of the sleeping cards are replaced by FIFOs, so a read that should not happen hangs
// the test instead of quietly returning a number. The NVIDIA card has no such files; for it, the
// logs of the stub and of nvidia-smi have to stay empty.
TEST(GpuAsleep, NoVendorReadsASuspendedCard) {
    ScratchCopy tree("gpu-asleep");
    for (const char* f : {"sys/class/drm/card0/device/gpu_busy_percent", "sys/class/drm/card0/device/gpu_metrics",
                          "sys/class/drm/card0/device/mem_busy_percent", "sys/class/drm/card1/gt/gt0/rc6_residency_ms",
                          "sys/class/drm/card1/gt_act_freq_mhz"})
        tree.fifo(f);
    NvmlStub nvml(fixture("gpu-nvidia-nvml/nvml"));
    FakeTools tools({"nvidia-smi"}, fixture("gpu-nvidia-two/tools"));
    GPUService svc(tree.root(), nvml.library());
    ASSERT_EQ(svc.gpus().size(), 3u);
    // Tells that the library was chosen, not that it is running: the stub's log is still empty
    // after this, and nvmlInitialized() is what reports the running state.
    EXPECT_TRUE(svc.usesNvml());
    for (bool procs : {false, true}) {
        auto usage = svc.getAllGPUUsage(procs);
        for (const auto& u : usage) {
            EXPECT_TRUE(u.asleep) << u.model_name;
            EXPECT_EQ(u.utilization, 0);
            EXPECT_TRUE(u.processes.empty());
        }
        // The AMD card's memory counters do not wake it.
        for (size_t i = 0; i < usage.size(); ++i) {
            if (svc.gpus()[i].type == GPUInfo::Type::AMD) {
                EXPECT_EQ(usage[i].vram_used_mb, 64u);
            }
        }
    }
    EXPECT_EQ(nvml.calls(), "") << "no library call while the card sleeps";
    EXPECT_EQ(tools.calls().size(), 0u) << "nor nvidia-smi";
    EXPECT_FALSE(svc.busySamplingArmed());

    // The laptop's card wakes: the library is taken up, and let go again
    // when it sleeps.
    tree.set("sys/bus/pci/devices/0000:01:00.0/power/runtime_status", "active\n");
    // The NVIDIA card is the first entry. Its power status is read from the PCI device's
    // directory, so changing that file is enough to wake it for the next refresh.
    GPUUsage awake = svc.getAllGPUUsage(false)[0];
    EXPECT_FALSE(awake.asleep);
    EXPECT_EQ(awake.model_name, "NVIDIA GeForce RTX 4090");
    EXPECT_EQ(awake.utilization, 37);
    EXPECT_TRUE(svc.nvmlInitialized());
    tree.set("sys/bus/pci/devices/0000:01:00.0/power/runtime_status", "suspended\n");
    EXPECT_TRUE(svc.getAllGPUUsage(false)[0].asleep);
    EXPECT_FALSE(svc.nvmlInitialized());
    // Exactly one shutdown shows that the library was released when the card went to sleep, and
    // not also on some earlier refresh.
    EXPECT_EQ(nvml.count("nvmlShutdown"), 1);
}

// The three variants differ in which process call the library offers and in whether its first
// answer reports too small a buffer. The readings and process lists must come out the same in
// each, so the service has to pick the call that exists and ask again when told to.
TEST(GpuNvml, TwoCardsWithTheirOwnReadingsAndProcesses) {
    struct Case {
        const char* what;
        bool v1;
        const char* flag;
        const char* procs_call;
    } cases[] = {
        {"versioned calls", false, nullptr, "nvmlDeviceGetComputeRunningProcesses_v2"},
        {"only the unversioned calls", true, nullptr, "nvmlDeviceGetComputeRunningProcesses"},
        {"insufficient size first", false, "short_first", "nvmlDeviceGetComputeRunningProcesses_v2"},
    };
    for (const auto& c : cases) {
        NvmlStub nvml(fixture("gpu-nvidia-nvml/nvml"), c.v1);
        if (c.flag) nvml.flag(c.flag);
        FakeTools tools({"nvidia-smi"}, fixture("gpu-nvidia-two/tools"));
        GPUService svc(fixture("gpu-nvidia-nvml"), nvml.library());
        ASSERT_EQ(svc.gpus().size(), 2u) << c.what;
        // One refresh is enough, as the library answers within the call; the nvidia-smi route
        // would show zeros here and need a second refresh.
        auto usage = svc.getAllGPUUsage(true);
        ASSERT_EQ(usage.size(), 2u);
        EXPECT_EQ(usage[0].model_name, "NVIDIA GeForce RTX 4090") << c.what;
        EXPECT_EQ(usage[0].utilization, 37);
        EXPECT_EQ(usage[0].memory_utilization, 12);
        EXPECT_EQ(usage[0].video_utilization, 22);  // the busier of encoder and decoder
        EXPECT_EQ(usage[0].temperature, 64);
        EXPECT_EQ(usage[0].power_w, 287);
        EXPECT_EQ(usage[0].clock_mhz, 2520);
        EXPECT_EQ(usage[0].vram_used_mb, 8192u);
        EXPECT_EQ(usage[0].vram_total_mb, 24564u);
        // A process both computing and drawing is listed once.
        EXPECT_THAT(rows(usage[0]), ElementsAre(Row{4242, "python3", 1536}, Row{777, "Xorg", 256})) << c.what;
        // Memory the driver does not know leaves its process out.
        EXPECT_THAT(rows(usage[1]), ElementsAre(Row{5150, "train", 20480})) << c.what;
        EXPECT_EQ(usage[1].utilization, 81);
        // At least one call, not exactly one, because the variant with the short first answer
        // needs a repeat. The name ends at the line break, so the unversioned case is not
        // satisfied by a _v2 call.
        EXPECT_GE(nvml.count(c.procs_call), 1) << c.what;
        EXPECT_EQ(nvml.calls().find("RunningProcesses_v3"), std::string::npos);
        EXPECT_EQ(tools.calls().size(), 0u) << "no nvidia-smi with the library";
    }
}

TEST(GpuNvml, FailingInitFallsBackToTheTool) {
    NvmlStub nvml(fixture("gpu-nvidia-nvml/nvml"));
    nvml.flag("init_fails");
    FakeTools tools({"nvidia-smi"}, fixture("gpu-nvidia-two/tools"));
    ScratchCopy tree("gpu-nvidia-nvml");
    // Two services share one tree to separate two failures: this one gets a path with no library
    // behind it, the other a library that loads but whose start fails.
    GPUService svc(tree.root(), "/nonexistent/libnvidia-ml.so.1");
    EXPECT_FALSE(svc.usesNvml());
    GPUService failing(tree.root(), nvml.library());
    // The library loads but cannot start: the cards are read, as zeros, and
    // are still the two the bus lists.
    ASSERT_EQ(failing.gpus().size(), 2u);
    auto usage = failing.getAllGPUUsage(false);
    EXPECT_EQ(usage[0].utilization, 0);
    EXPECT_FALSE(failing.nvmlInitialized());
    // Without the library nvidia-smi names and reads them.
    ASSERT_EQ(svc.gpus().size(), 2u);
    EXPECT_EQ(svc.gpus()[1].name, "NVIDIA RTX A2000 12GB");
    // The tool route answers only after the main context has run, so this refresh just asks and
    // the one after the wait sees the 81 percent. That one starts a query as well, which the last
    // wait lets finish before the service goes away.
    svc.getAllGPUUsage(false);
    ASSERT_TRUE(spinUntil([&] { return !svc.toolQueriesRunning(); }, 3000));
    EXPECT_EQ(svc.getAllGPUUsage(false)[1].utilization, 81);
    ASSERT_TRUE(spinUntil([&] { return !svc.toolQueriesRunning(); }, 3000));
}

/*
 * Checks how process entries are read from a /proc tree and turned into a sorted list with owner,
 * memory, CPU share, threads and start time. The parsers are tested on plain strings, the service
 * on fixture trees, on a ProcTree written by the test, and on the running machine. ProcessService
 * takes a first snapshot when it is constructed and another on each getProcesses call, so a test
 * writes the old counters, builds the service, writes the new ones, advances ManualClock and then
 * asks for the list.
 */
#include "measure/process_service.h"

#include "test_util.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::literals;
using TimePoint = std::chrono::steady_clock::time_point;

namespace {

// Without the environment variable the path is relative, so the tests must then be started from
// the directory that holds tests/fixtures.
std::string fixture(const std::string& name) {
    const char* base = std::getenv("TREVANTO_FIXTURES");
    return std::string(base ? base : "tests/fixtures") + "/" + name;
}

// The stat file counts resident memory in pages. With 4096 byte pages one page is 1/256 MiB, so
// the 4165 pages of systemd come to about 16.27 MiB.
const double kPageMiB = static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
const long kTicks = sysconf(_SC_CLK_TCK);

// A stat line in the kernel's shape, with the fields the service reads filled in.
std::string statLine(int pid, const std::string& name, uint64_t utime, uint64_t stime, int64_t rss) {
    // The name goes in unescaped, as the kernel writes it, so it may contain spaces, brackets or
    // newlines. The thread count of 1 and the start at tick 79779 are fixed, and the tests on
    // threads, start time and newcomers rely on them.
    return std::to_string(pid) + " (" + name + ") S 1 " + std::to_string(pid) + " " + std::to_string(pid) +
           " 0 -1 4194368 263 0 0 0 " + std::to_string(utime) + " " + std::to_string(stime) +
           " 0 0 20 0 1 0 79779 17285120 " + std::to_string(rss) +
           " 18446744073709551615 94245193908224 94245193908565 140726144576544 0 0 0 0 16781312 2 1 0 0 17"
           " 6 0 0 0 0 0 94245193919920 94245193920536 94245594865664 140726144579548 140726144579591"
           " 140726144579591 140726144581583 0\n";
}

// before_uid is inserted right before the owner line, which lets a test push that line to a chosen
// offset in the file.
std::string statusText(int pid, const std::string& name, uid_t uid, const std::string& before_uid = "") {
    const std::string u = std::to_string(uid);
    return "Name:\t" + name + "\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t" + std::to_string(pid) +
           "\nNgid:\t0\nPid:\t" + std::to_string(pid) + "\nPPid:\t1\nTracerPid:\t0\n" + before_uid + "Uid:\t" + u +
           "\t" + u + "\t" + u + "\t" + u +
           "\nGid:\t0\t0\t0\t0\nFDSize:\t256\nGroups:\t \nVmRSS:\t    1688 kB\n"
           "Threads:\t1\n";
}

void writeText(const fs::path& p, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // service reads it.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A /proc tree in a temporary directory whose counters a test changes
// between snapshots.
class ProcTree {
public:
    // The tree starts with an empty proc directory. Without proc/stat a start time is reported as
    // 0, and without proc/uptime a process that has no baseline is reported with a share of 0.
    ProcTree() : root_(dir_.path()) { fs::create_directories(root_ / "proc"); }
    std::string root() const { return root_.string(); }

    void set(int pid, const std::string& name, uid_t uid, uint64_t utime, uint64_t stime, int64_t rss = 100,
             const std::string& before_uid = "") {
        fs::path d = root_ / "proc" / std::to_string(pid);
        fs::create_directories(d);
        writeText(d / "stat", statLine(pid, name, utime, stime, rss));
        writeText(d / "status", statusText(pid, name, uid, before_uid));
    }
    void remove(int pid) { fs::remove_all(root_ / "proc" / std::to_string(pid)); }
    // Leaves the stat file in place, which imitates a process that ends between the reading of its
    // two files.
    void removeStatus(int pid) { fs::remove(root_ / "proc" / std::to_string(pid) / "status"); }
    void passwd(const std::string& text) {
        fs::create_directories(root_ / "etc");
        writeText(root_ / "etc" / "passwd", text);
    }

private:
    // root_ is initialised from dir_, so dir_ must stay declared first.
    testutil::TempDir dir_;
    fs::path root_;
};

struct ManualClock {
    TimePoint now{};
    ProcessService::Clock clock() {
        // The function captures this, so the ManualClock must outlive the service and must not be
        // moved.
        return [this] { return now; };
    }
    void advance(double seconds) {
        now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }
};

// Returns a pointer into the given list, or null when the pid is absent. With a temporary list it
// is valid just until the end of the full expression.
const ProcessUsage* findPid(const std::vector<ProcessUsage>& list, int pid) {
    for (const auto& p : list)
        if (p.pid == pid) return &p;
    return nullptr;
}

// Keeps the list's order, so comparing the result checks the sorting as well.
std::vector<int> pids(const std::vector<ProcessUsage>& list) {
    std::vector<int> out;
    for (const auto& p : list) out.push_back(p.pid);
    return out;
}

}  // namespace

// ---- parsers ----

TEST(ParsePidStat, Names) {
    struct Case {
        std::string text;
        std::string name;
    };
    // The name reaches from the first opening bracket to the last closing one. Stopping at the
    // first closing bracket would turn "x) S 1 2 3 4" into "x" and read the rest of the name as
    // state and numbers.
    const Case cases[] = {
        {statLine(1, "systemd", 101, 207, 4165), "systemd"},
        {statLine(2, "Web Content", 0, 0, 0), "Web Content"},
        {statLine(3, "(sd-pam)", 0, 0, 0), "(sd-pam)"},
        {statLine(4, "a) b (c)", 0, 0, 0), "a) b (c)"},
        {statLine(5, "x) S 1 2 3 4", 0, 0, 0), "x) S 1 2 3 4"},
        {statLine(6, "a)\n", 0, 0, 0), "a)\n"},
        {statLine(7, "", 0, 0, 0), ""},
        {statLine(8, "kworker/u60:0-events_unbound", 0, 0, 0), "kworker/u60:0-events_unbound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto st = parsePidStat(c.text);
        ASSERT_TRUE(st.has_value());
        EXPECT_EQ(st->name, c.name);
    }
}

TEST(ParsePidStat, CountersAndResidentPages) {
    auto st = parsePidStat(statLine(15166, "a)\n", 5400, 310, 81234));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->utime, 5400u);
    EXPECT_EQ(st->stime, 310u);
    EXPECT_EQ(st->rss, 81234);

    // The machine's own shape, verbatim.
    st = parsePidStat(
        "15166 (cat) R 15158 15158 10842 0 -1 4194304 100 0 0 0 7 3 0 0 20 0 1 0 68216 3129344 380 "
        "18446744073709551615 94826196598784 94826196618665 140721550066336 0 0 0 0 0 0 0 0 0 17 14 0 0 0 0 0\n");
    // Counted with the pid as field 1, the values are utime 7 in field 14, stime 3 in 15, one
    // thread in 20, start 68216 in 22 and 380 resident pages in 24.
    ASSERT_TRUE(st);
    EXPECT_EQ(st->name, "cat");
    EXPECT_EQ(st->utime, 7u);
    EXPECT_EQ(st->stime, 3u);
    EXPECT_EQ(st->rss, 380);
    EXPECT_EQ(st->threads, 1);
    EXPECT_EQ(st->start_ticks, 68216u);
}

TEST(ParsePidStat, RejectsWhatIsNotAStatFile) {
    // The resident pages are the last field needed: the line that stops one number earlier is
    // rejected. A negative or partly numeric counter rejects the whole line rather than being read
    // as 0 or as a huge unsigned value.
    const std::string cases[] = {
        "",
        "101 (trunc)\n",
        "101 (trunc)",
        "104 noparen S 1 104 104 0 -1 4194368 263 0 0 0 5 5 0 0 20 0 1 0 79779 17285120 100\n",
        "104 )name( S 1 104 104 0 -1 4194368 263 0 0 0 5 5 0 0 20 0 1 0 79779 17285120 100\n",
        "106 (badnum) S 1 106 106 0 -1 4194368 263 0 0 0 x5 5 0 0 20 0 1 0 79779 17285120 100\n",
        "106 (short) S 1 106 106 0 -1 4194368 263 0 0 0 5 5 0 0 20 0 1 0 79779 17285120\n",
        "106 (neg) S 1 106 106 0 -1 4194368 263 0 0 0 -5 5 0 0 20 0 1 0 79779 17285120 100\n",
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(parsePidStat(c).has_value());
    }
}

TEST(ParseStatusUid, Table) {
    struct Case {
        std::string text;
        std::optional<uid_t> uid;
    };
    // The key must stand at the start of a line and match exactly, so neither "Uids:" nor a
    // process named "Uid:" counts. 4294967296 does not fit 32 bits and is refused; wrapped, it
    // would become 0 and name root as the owner.
    const Case cases[] = {
        {statusText(1, "init", 0), 0u},
        {statusText(2, "bash", 1000), 1000u},
        {"Name:\tx\nUid:\t4294967294\t0\t0\t0\n", 4294967294u},
        {"Uid:\t1000", 1000u},
        {"Uids:\t7\nUid:\t8\t8\t8\t8\n", 8u},
        {"Name:\tUid:\t5\nUid:\t6\t6\t6\t6\n", 6u},
        {"Name:\tnouid\nUmask:\t0022\n", std::nullopt},
        {"", std::nullopt},
        {"Uid:\t\n", std::nullopt},
        {"Uid:\t4294967296\t0\t0\t0\n", std::nullopt},
        {"Uid:\t12x\t0\t0\t0\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseStatusUid(c.text), c.uid);
    }
}

TEST(PasswdUserName, Table) {
    // The entries cover a line without a uid, a uid that merely begins with the digits of another
    // (10000 and 1000), two names for one uid, where the first wins, a line cut off after the uid,
    // and a last line without a newline.
    const std::string passwd =
        "root:x:0:0:root:/root:/bin/bash\n"
        "short:x\n"
        "alice:x:10000:10000::/home/alice:/bin/bash\n"
        "bob:x:1000:1000::/home/bob:/bin/sh\n"
        "bob2:x:1000:1000::/home/bob2:/bin/sh\n"
        "three:x:42:\n"
        "nolf:x:7:7::/:/bin/false";
    struct Case {
        uid_t uid;
        std::optional<std::string_view> name;
    };
    const Case cases[] = {
        {0, "root"sv}, {1000, "bob"sv},     {10000, "alice"sv}, {42, "three"sv},
        {7, "nolf"sv}, {100, std::nullopt}, {1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        EXPECT_EQ(passwdUserName(passwd, c.uid), c.name);
    }
    EXPECT_EQ(passwdUserName("", 0), std::nullopt);
}

// ---- the service on fixture trees ----

TEST(ProcessService, NamesOwnersAndMemoryFromFixture) {
    // The list comes from the first call after construction over files that do not change, so the
    // shares are 0.
    ProcessService svc(fixture("procs_names"));
    std::vector<ProcessUsage> lists = svc.getProcesses();

    // User 1001 has no entry in the fixture's password file, so the number itself serves as the
    // name.
    struct Row {
        int pid;
        std::string name;
        std::string user;
        double memory_mb;
    };
    // All idle, so the order is by pid.
    const Row rows[] = {
        {1, "systemd", "root", 4165 * kPageMiB},
        {412, "Web Content", "alice", 81234 * kPageMiB},
        {413, "(sd-pam)", "alice", 1187 * kPageMiB},
        {414, "a) b (c)", "1001", 250 * kPageMiB},
        {415, "a)\n", "alice", 380 * kPageMiB},
        // Cut by the kernel in the middle of the last character.
        {416, "ÄÖÜäöüß\uFFFD", "alice", 2657 * kPageMiB},
        {417, "bash", "alice", 1302 * kPageMiB},
        {900, "kworker/u60:0-events_unbound", "root", 0.0},
    };
    // Must be fatal, because the loop below indexes the list by the table's size.
    ASSERT_EQ(lists.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].pid);
        const ProcessUsage& p = lists[i];
        EXPECT_EQ(p.pid, rows[i].pid);
        EXPECT_EQ(p.name, rows[i].name);
        EXPECT_EQ(p.user, rows[i].user);
        EXPECT_DOUBLE_EQ(p.memory_mb, rows[i].memory_mb);
        EXPECT_EQ(p.cpu_usage, 0.0);
    }
    EXPECT_EQ(findPid(lists, 414)->uid, 1001u);
}

TEST(ProcessService, SkipsBrokenEntriesAndKeepsWalking) {
    // Truncated, empty or malformed stat files, a process gone before its
    // status was read, names that are no pid, a plain file: only the two whole
    // processes remain, wherever the listing puts the broken ones.
    ProcessService svc(fixture("procs_broken"));
    std::vector<ProcessUsage> lists = svc.getProcesses();
    EXPECT_EQ(pids(lists), (std::vector<int>{100, 109}));
}

TEST(ProcessService, UnreadableProcGivesEmptyLists) {
    ProcTree tree;
    // Two failures are covered: a root without a proc directory and a root that does not exist.
    // The constructor takes a snapshot too, so it must cope with them as well.
    fs::remove_all(fs::path(tree.root()) / "proc");
    for (const std::string& root : {tree.root(), tree.root() + "/missing"}) {
        ProcessService svc(root);
        std::vector<ProcessUsage> lists = svc.getProcesses();
        EXPECT_TRUE(lists.empty());
    }
}

// ---- CPU shares over two snapshots ----

TEST(ProcessService, CpuShareFromCounters) {
    struct Case {
        const char* what;
        double prev_user_s, prev_sys_s;  // CPU seconds at the first snapshot
        double user_s, sys_s;            // and at the second
        double elapsed_s;
        double expected;
    };
    // The share is the gain in user plus system time over the elapsed time: 14 - 12 = 2 s in 1 s
    // gives 200, and 14 - 4 = 10 s in 20 s gives 50. The sum is what counts, so user time may fall
    // as long as the total rises from 6 to 7. A lower total or an interval of 0 gives 0.
    const Case cases[] = {
        {"two full cores", 10, 2, 11.5, 2.5, 1.0, 200.0},
        {"one core", 0, 0, 0.5, 0.5, 1.0, 100.0},
        {"half a core over a long pause", 3, 1, 10, 4, 20.0, 50.0},
        {"short interval", 1, 1, 1.01, 1.01, 0.1, 20.0},
        {"idle", 5, 5, 5, 5, 1.0, 0.0},
        {"pid reused with lower counters", 50, 20, 1, 0.5, 1.0, 0.0},
        {"user time down, total up", 5, 1, 4, 3, 1.0, 100.0},
        {"no time passed", 1, 1, 2, 2, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProcTree tree;
        // Adding a half rounds to the nearest tick. Plain truncation could lose one when a product
        // such as 1.01 * 100 falls just below the whole number.
        auto ticks = [](double s) { return static_cast<uint64_t>(s * kTicks + 0.5); };
        tree.set(321, "worker", getuid(), ticks(c.prev_user_s), ticks(c.prev_sys_s));
        ManualClock clock;
        // The constructor records the baseline, so the old counters must be written before this
        // line and the new ones after it.
        ProcessService svc(tree.root(), clock.clock());
        tree.set(321, "worker", getuid(), ticks(c.user_s), ticks(c.sys_s));
        clock.advance(c.elapsed_s);
        std::vector<ProcessUsage> lists = svc.getProcesses();
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_NEAR(lists[0].cpu_usage, c.expected, 1e-6);
    }
}

TEST(ProcessService, IntervalRunsFromTheLastCall) {
    ProcTree tree;
    ManualClock clock;
    tree.set(10, "steady", getuid(), 0, 0);
    ProcessService svc(tree.root(), clock.clock());
    for (int call = 1; call <= 3; ++call) {
        // One core's worth of ticks each time, over intervals of 1, 2 and 3 s.
        clock.advance(call);
        // The counter stands at 1, 3 and 6 seconds' worth of ticks, a gain of 1, 2 and 3 over
        // intervals of the same length. Measured from construction instead, the third call would
        // see 3 s of CPU in 6 s and report 50.
        tree.set(10, "steady", getuid(), static_cast<uint64_t>(kTicks) * call * (call + 1) / 2, 0);
        EXPECT_NEAR(svc.getProcesses().at(0).cpu_usage, 100.0, 1e-6) << "call " << call;
    }
}

TEST(ProcessService, EndedProcessLosesItsBaseline) {
    ProcTree tree;
    ManualClock clock;
    tree.set(700, "comes-back", getuid(), 100, 0);
    tree.set(701, "stays", getuid(), 100, 0);
    ProcessService svc(tree.root(), clock.clock());

    tree.remove(700);
    tree.set(701, "stays", getuid(), 100 + kTicks, 0);
    clock.advance(1.0);
    // This call sees that pid 700 is gone and drops its counters; without it the pid would still
    // have its baseline of 100 ticks when it returns.
    std::vector<ProcessUsage> lists = svc.getProcesses();
    EXPECT_EQ(pids(lists), (std::vector<int>{701}));

    // Its old counters were dropped with it, so they cannot be compared
    // with whatever now runs under the pid.
    tree.set(700, "comes-back", getuid(), 100 + 3 * kTicks, 0);
    tree.set(701, "stays", getuid(), 100 + 2 * kTicks, 0);
    clock.advance(1.0);
    lists = svc.getProcesses();
    ASSERT_EQ(lists.size(), 2u);
    // The tree has no uptime file, so a pid without a baseline shows 0. Compared with the old 100
    // ticks it would have gained 3 * kTicks and shown a share above 0.
    EXPECT_EQ(findPid(lists, 700)->cpu_usage, 0.0);
    EXPECT_NEAR(findPid(lists, 701)->cpu_usage, 100.0, 1e-6);
}

TEST(ProcessService, ListsHoldEveryProcessBusiestFirst) {
    ProcTree tree;
    ManualClock clock;
    // The other uid is absent from the password file written below, so its processes are expected
    // to carry the bare number as user name.
    const uid_t own = getuid();
    const uid_t other = own + 1;
    // 26 busy processes of another user, 23 light ones of ours: all listed.
    for (int i = 0; i < 26; ++i) tree.set(1000 + i, "busy", other, 0, 0);
    for (int i = 0; i < 23; ++i) tree.set(2000 + i, "mine", own, 0, 0);
    tree.passwd("root:x:0:0:root:/root:/bin/bash\nmine:x:" + std::to_string(own) + ":0::/:/bin/sh\n");
    ProcessService svc(tree.root(), clock.clock());

    // Over one second more ticks mean a larger share. The other user's processes have 50 to 75
    // ticks and ours 1 to 23, so the two groups cannot mix in the sorted list.
    for (int i = 0; i < 26; ++i) tree.set(1000 + i, "busy", other, 50 + i, 0);
    for (int i = 0; i < 23; ++i) tree.set(2000 + i, "mine", own, 1 + i, 0);
    // The busiest one ends before its owner is read: it is left out.
    tree.removeStatus(1025);
    clock.advance(1.0);
    std::vector<ProcessUsage> lists = svc.getProcesses();

    // 25 of the other user's processes, since 1025 has lost its status file, and our 23. Pid 1024
    // leads with 74 ticks, and in both groups the pids fall as the ticks do.
    ASSERT_EQ(lists.size(), 48u);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(lists[i].pid, 1024 - i);
    for (int i = 0; i < 23; ++i) EXPECT_EQ(lists[25 + i].pid, 2022 - i);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(lists[i].user, std::to_string(other));

    for (size_t i = 25; i < lists.size(); ++i) {
        EXPECT_EQ(lists[i].uid, own);
        // When the tests run as root, the password file holds uid 0 twice and the first entry,
        // root, wins.
        EXPECT_EQ(lists[i].user, own == 0 ? "root" : "mine");
        ASSERT_TRUE(lists[i].name_key);
        EXPECT_EQ(*lists[i].name_key, *processNameKey("mine"));
        EXPECT_EQ(lists[i].threads, 1);
    }
    // A process keeps the key made when it was first seen: one key for the
    // worker's map and every list made since, not a copy each.
    const NameKey key = findPid(lists, 2000)->name_key;
    // Compares addresses, not contents. The local key keeps the first object alive, so a new key
    // could not turn up at the same address by chance.
    EXPECT_EQ(findPid(svc.getProcesses(), 2000)->name_key.get(), key.get());
}

// Threads and the start time come from the stat line, the start counted
// from the boot time in /proc/stat.
TEST(ProcessService, ThreadsAndStartTime) {
    EXPECT_EQ(parseBootTime("cpu  1 2 3\nbtime 1700000000\nprocesses 5\n"), 1700000000);
    EXPECT_FALSE(parseBootTime("cpu  1 2 3\n").has_value());
    EXPECT_FALSE(parseBootTime("btime x\n").has_value());
    ProcTree tree;
    tree.set(42, "t", getuid(), 0, 0);
    ProcessService no_boot(tree.root());
    EXPECT_EQ(no_boot.getProcesses().at(0).start_time, 0) << "unknown without a boot time";
    writeText(fs::path(tree.root()) / "proc" / "stat", "cpu  1 2 3\nbtime 1700000000\n");
    ProcessService svc(tree.root());
    const ProcessUsage p = svc.getProcesses().at(0);
    // Integer division drops the part of a second: at 100 ticks per second 79779 ticks are 797 s,
    // which gives 1700000797.
    EXPECT_EQ(p.start_time, 1700000000 + 79779 / kTicks);
    EXPECT_EQ(p.threads, 1);
}

// Owner names are looked up once per uid for the life of the service, found
// or not: a later change of the password file is not seen.
TEST(ProcessService, OwnerNamesAreCachedPerUid) {
    // The fixture is copied because the test rewrites its password file.
    testutil::TempDir tree;
    std::filesystem::copy(fixture("procs_names"), tree.path(), std::filesystem::copy_options::recursive);
    ProcessService svc(tree.path());
    std::vector<ProcessUsage> first = svc.getProcesses();
    ASSERT_NE(findPid(first, 412), nullptr);
    EXPECT_EQ(findPid(first, 412)->user, "alice");
    EXPECT_EQ(findPid(first, 414)->user, "1001");

    std::ofstream(tree.path() + "/etc/passwd", std::ios::trunc)
        << "root:x:0:0:root:/root:/bin/bash\nbob:x:1000:1000::/home/bob:/bin/bash\ncarol:x:1001:1001::/home/carol:/bin/"
           "sh\n";
    // The new file renames uid 1000 and adds 1001. Both old answers must stay, which shows that a
    // failed lookup is remembered as well as a found one.
    std::vector<ProcessUsage> second = svc.getProcesses();
    EXPECT_EQ(findPid(second, 412)->user, "alice");
    EXPECT_EQ(findPid(second, 414)->user, "1001");
    // A new service reads the file again.
    EXPECT_EQ(findPid(ProcessService(tree.path()).getProcesses(), 414)->user, "carol");
}

TEST(ProcessService, UidLineAnywhereInStatus) {
    // The status file is read in a short head first; an owner line past it,
    // or cut by it (in its key, in its number), must still be read whole.
    const size_t plain = statusText(5, "padded", 123456).find("Uid:");
    const std::string pad_line = "Pad:\t\n";
    // The offsets around 1024 split the owner line at different places. From 1015 the digits
    // occupy bytes 1020 to 1025, from 1018 the first digit is byte 1023, and from 1021 the colon
    // is byte 1024. The six-digit uid makes a number cut short show up as a wrong owner.
    for (size_t uid_at : {plain, plain + pad_line.size(), size_t{1000}, size_t{1015}, size_t{1018}, size_t{1021},
                          size_t{1024}, size_t{1030}, size_t{5000}, size_t{70000}}) {
        SCOPED_TRACE(uid_at);
        std::string filler;
        // The filler line takes 6 bytes even without an x, so an offset must be plain itself or at
        // least plain + 6; in between, the unsigned subtraction would wrap.
        if (uid_at > plain) filler = "Pad:\t" + std::string(uid_at - plain - pad_line.size(), 'x') + "\n";
        ProcTree tree;
        tree.set(5, "padded", 123456, 0, 0, 100, filler);
        // Checks the test's own arithmetic, since a line at another offset would pass without
        // testing the intended cut.
        ASSERT_EQ(statusText(5, "padded", 123456, filler).find("Uid:"), uid_at);
        ProcessService svc(tree.root());
        std::vector<ProcessUsage> lists = svc.getProcesses();
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(lists[0].uid, 123456u);
        EXPECT_EQ(lists[0].user, "123456");
    }
}

// ---- the real machine ----

TEST(ProcessService, RealProcIsPlausible) {
    ProcessService svc;
    // Two busy threads of ours make this process one of our busiest.
    std::atomic<bool> stop{false};
    auto spin = [&] {
        // volatile keeps the compiler from dropping the counting, so the loop really uses CPU
        // time.
        volatile uint64_t x = 0;
        while (!stop.load(std::memory_order_relaxed)) x = x + 1;
    };
    std::thread a(spin), b(spin);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::vector<ProcessUsage> lists = svc.getProcesses();
    // The threads are stopped and joined before the first ASSERT, which returns from the test on
    // failure; destroying a joinable std::thread would end the whole program.
    stop = true;
    a.join();
    b.join();

    ASSERT_FALSE(lists.empty());
    // No process can use more than all processors together. The extra fifth allows for coarse
    // ticks and for time passing during the scan: 960 for 8 processors.
    const double ceiling = 100.0 * static_cast<double>(sysconf(_SC_NPROCESSORS_CONF)) * 1.2;
    for (size_t i = 0; i < lists.size(); ++i) {
        const ProcessUsage& p = lists[i];
        EXPECT_GT(p.pid, 0);
        EXPECT_GE(p.cpu_usage, 0.0);
        EXPECT_LE(p.cpu_usage, ceiling);
        EXPECT_GE(p.memory_mb, 0.0);
        EXPECT_FALSE(p.user.empty());
        if (i > 0) {
            EXPECT_GE(lists[i - 1].cpu_usage, p.cpu_usage);
        }
    }

    const ProcessUsage* self = findPid(lists, getpid());
    ASSERT_NE(self, nullptr);
    std::string comm;
    std::getline(std::ifstream("/proc/self/comm"), comm);
    EXPECT_EQ(self->name, comm);
    EXPECT_EQ(self->uid, getuid());
    if (const passwd* pw = getpwuid(getuid())) {
        EXPECT_EQ(self->user, pw->pw_name);
    }
    // Two spinning threads could reach 200; the low bound leaves room for a loaded machine.
    EXPECT_GT(self->cpu_usage, 50.0);
    EXPECT_GT(self->memory_mb, 1.0);
}

// A process first seen after the baseline shows its CPU time so far over
// the time it has run, not 0 until the next scan.
TEST(ProcessService, NewcomerShareFromItsLife) {
    const double start_s = 79779.0 / static_cast<double>(kTicks);  // statLine's start
    struct Case {
        const char* what;
        bool uptime_known;
        double lived_s;  // since its start, at the second scan
        double cpu_s;
        double expected;
    };
    // The divisor is the uptime less the start time, but at least 0.1 s, so 0.05 s of CPU at age 0
    // gives 50. The result is capped at 100 per thread, so 3 s of CPU within 1 s gives 100 instead
    // of 300.
    const Case cases[] = {
        {"half a core for two seconds", true, 2.0, 1.0, 50.0},
        {"busy since its start", true, 0.5, 0.5, 100.0},
        {"a moment old counts a tenth of a second", true, 0.0, 0.05, 50.0},
        {"no more than its one thread", true, 1.0, 3.0, 100.0},
        {"idle", true, 3.0, 0.0, 0.0},
        {"no uptime", false, 2.0, 1.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProcTree tree;
        ManualClock clock;
        tree.set(1, "init", getuid(), 0, 0);
        ProcessService svc(tree.root(), clock.clock());
        auto ticks = [](double s) { return static_cast<uint64_t>(s * kTicks + 0.5); };
        tree.set(60, "newcomer", getuid(), ticks(c.cpu_s), 0);
        if (c.uptime_known) {
            char up[64];
            std::snprintf(up, sizeof up, "%.2f 1234.00\n", start_s + c.lived_s);
            writeText(fs::path(tree.root()) / "proc" / "uptime", up);
        }
        // The scan interval of 5 s must not be used for the newcomer: 1 s of CPU over it would
        // give 20 instead of the expected 50.
        clock.advance(5.0);
        std::vector<ProcessUsage> lists = svc.getProcesses();
        const ProcessUsage* p = findPid(lists, 60);
        ASSERT_NE(p, nullptr);
        // The tolerance of one point covers the rounding to ticks and to the two decimals of the
        // uptime file.
        EXPECT_NEAR(p->cpu_usage, c.expected, 1.0);
        EXPECT_EQ(findPid(lists, 1)->cpu_usage, 0.0);
    }
    EXPECT_NEAR(parseUptime("350735.47 234388.90\n").value_or(0), 350735.47, 1e-6);
    EXPECT_EQ(parseUptime("12 3"), 12.0);
    EXPECT_FALSE(parseUptime("x").has_value());
    EXPECT_FALSE(parseUptime("12,5 3").has_value());
}

// On the kernel's /proc the owner comes from the process's directory; one
// that may not be dumped has root's there, and its status names its owner.
TEST(ProcessService, OwnersOnTheRealProc) {
    // Just root can give the child another uid. Otherwise the child keeps ours, and the expected
    // owner changes accordingly.
    const bool root = geteuid() == 0;
    constexpr uid_t kOther = 65533;
    struct Case {
        const char* what;
        bool dumpable;
    };
    for (const Case c : {Case{"dumpable", true}, Case{"undumpable", false}}) {
        SCOPED_TRACE(c.what);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group is changed first, because after giving up uid 0 the process may no longer
            // change it. The child leaves through _exit, which skips the exit handlers and stream
            // buffers inherited from the test program.
            if (root && (setresgid(kOther, kOther, kOther) != 0 || setresuid(kOther, kOther, kOther) != 0)) _exit(1);
            // This and the next call must follow the change of ids, since the kernel resets both
            // the dumpable flag and the parent-death signal when credentials change.
            prctl(PR_SET_DUMPABLE, c.dumpable ? 1 : 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (write(ready[1], "x", 1) != 1) _exit(1);
            for (;;) pause();
        }
        // With the parent's write end closed, a child that exits early makes the read return 0 and
        // the test fail; otherwise the read would block for good. The byte arrives once the child
        // has finished its setup, so the scan cannot see it half done.
        close(ready[1]);
        char x;
        ASSERT_EQ(read(ready[0], &x, 1), 1);
        close(ready[0]);
        ProcessService svc;
        std::vector<ProcessUsage> lists = svc.getProcesses();
        // The child is killed and reaped before the assertions, so a failing one leaves no process
        // behind.
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const ProcessUsage* p = findPid(lists, child);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->uid, root ? kOther : getuid());
    }
}

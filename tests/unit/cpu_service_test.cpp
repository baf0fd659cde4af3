/*
 * Feeds literal text, stored fixtures and scratch trees to the parsers in cpustat and to
 * CPUService, and checks counts, names and loads. The service reads the model, the core levels and
 * a first set of counters when it is constructed. Each getPerCoreUsage() then parses proc/stat
 * again, compares it by position with the sample before, averages the raw shares and returns
 * smoothed ones. getAverageUsage() only reports what the last successful sampling left, so the
 * order of these calls matters. One test runs against the real machine and therefore checks bounds
 * rather than exact values.
 */
#include "measure/cpu_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "config/l10n.h"
#include "platform/file_util.h"
#include "platform/text_util.h"
#include "scratch_tree.h"

namespace {

using Times = CPUService::CpuTimes;

// Sets one busy and one idle counter and leaves the others at their defaults, so the expected
// share can be worked out by hand: from (0, 0) to (50, 50) is 50 %.
Times busyIdle(uint64_t user, uint64_t idle) {
    Times t;
    t.user = user;
    t.idle = idle;
    return t;
}

// A /proc/stat text in the kernel's shape: aggregate line, one line per CPU
// with ten columns, then the other records.
std::string statText(const std::vector<std::pair<int, Times>>& cpus) {
    // The aggregate line stays at zero whatever the CPUs hold. An average taken from it would
    // stand still, so the sampling tests also show that the average is built from the per-CPU
    // lines.
    std::string s = "cpu  0 0 0 0 0 0 0 0 0 0\n";
    for (const auto& [n, t] : cpus) {
        s += "cpu" + std::to_string(n);
        // Columns have no names in this format, only positions, so this order must match the
        // parser's. The two zeros added after it stand in the guest columns.
        for (uint64_t v : {t.user, t.nice, t.system, t.idle, t.iowait, t.irq, t.softirq, t.steal})
            s += " " + std::to_string(v);
        s += " 0 0\n";
    }
    s += "intr 838370 0 0 0 190 103\nctxt 735074\nbtime 1797804137\nprocesses 19185\n";
    return s;
}

TEST(ProcStatParser, TakesPerCpuLinesInFileOrderWithTheirLabelNumbers) {
    const std::string text =
        "cpu  15325 0 9785 884046 3134 0 1240 3296 0 0\n"
        "cpu0 2374 1 1188 56664 391 2 352 401 7 8\n"
        "cpu10 1 2 3 4 5 6 7 8\n"
        "cpu3 5 6\n"      // short line: the rest stays 0
        "cpu4 9 x 3 4\n"  // text where a number belongs ends the record
        "intr 604373 0 0 0\n"
        "ctxt 584348\n";
    std::vector<Times> out;
    std::vector<int> numbers;
    // The label numbers come back beside the counters because file order and gaps make them differ
    // from the positions: position 1 is CPU 10 here.
    cpustat::parseProcStat(text, out, &numbers);

    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(numbers, (std::vector<int>{0, 10, 3, 4}));
    EXPECT_EQ(out[0].user, 2374u);
    EXPECT_EQ(out[0].nice, 1u);
    EXPECT_EQ(out[0].irq, 2u);
    EXPECT_EQ(out[0].steal, 401u);  // guest columns after steal are not read
    // 1 + 2 + ... + 8 = 36, so the total takes in all eight counters, idle and iowait included.
    EXPECT_EQ(out[1].total(), 36u);
    EXPECT_EQ(out[2].user, 5u);
    EXPECT_EQ(out[2].nice, 6u);
    EXPECT_EQ(out[2].system, 0u);
    EXPECT_EQ(out[3].user, 9u);
    // Reading stops at the "x": the 9 before it is kept, and the 3 and 4 after it are not moved
    // into other fields.
    EXPECT_EQ(out[3].total(), 9u);

    // The vectors still hold the four CPUs from above, so this also checks that the parser clears
    // its outputs before filling them.
    cpustat::parseProcStat("", out, &numbers);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(numbers.empty());
}

TEST(ProcStatParser, BusyShareSaturatesCountersThatWentBackwards) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    // Busy and idle each grow by 50 while iowait falls from 50 to 40. The falling counter has to
    // count as 0 by itself, giving 50 / (50 + 50) = 50 %. Taking idle and iowait as one sum would
    // give a growth of 40 and a share of about 55.6 %.
    Times io_prev = busyIdle(100, 100), io_cur = busyIdle(150, 150);
    io_prev.iowait = 50;
    io_cur.iowait = 40;  // iowait may decrease
    struct Case {
        const char* what;
        Times prev, cur;
        double expected;
    } cases[] = {
        {"no movement", busyIdle(500, 500), busyIdle(500, 500), 0.0},
        {"half busy", busyIdle(100, 100), busyIdle(150, 150), 50.0},
        {"iowait went down", io_prev, io_cur, 50.0},
        // A shifted position compares with another CPU's larger counters.
        {"busy counter went back", busyIdle(9000, 100), busyIdle(100, 9200), 0.0},
        {"idle counter went back", busyIdle(100, 1000), busyIdle(200, 500), 100.0},
        {"counters near the top", busyIdle(0, 0), busyIdle(kMax, kMax), 50.0},
    };
    // In the last case both differences are the largest 64-bit value, so adding them as integers
    // would wrap. The expected 50 % holds only if the total is formed without that overflow.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(cpustat::busyPercent(c.prev, c.cur), c.expected) << c.what;
}

TEST(CpuSmoothing, RisesAndFallsWithTheirWeights) {
    struct Case {
        double prev, raw, expected;
    } cases[] = {{40, 100, 97}, {97, 0, 14.55}, {50, 50, 50}, {0, 0, 0}, {10, 20, 19.5}, {20, 10, 11.5}};
    // A rise takes 95 % of the new value and a fall takes 85 %, the rest coming from the old one.
    // 40 to 100 gives 95 + 2 = 97, and 20 to 10 gives 8.5 + 3 = 11.5. Bars thus jump up quickly
    // and drop a little more slowly.
    for (const Case& c : cases)
        EXPECT_NEAR(CPUService::smoothUsage(c.prev, c.raw), c.expected, 1e-9) << c.prev << " -> " << c.raw;
}

TEST(CpuInfoParser, TakesTheFirstModelNameLine) {
    struct Case {
        const char* text;
        const char* model;
    } cases[] = {
        {"processor\t: 0\nmodel name\t: AMD EPYC\nstepping\t: 2\n", "AMD EPYC"},
        {"model name\t: Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz\n\nmodel name\t: Other\n",
         "Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz"},
        {"model name\t: First\nmodel name\t: Second", "First"},
        // A line without a colon or without text names nothing.
        {"model name without colon\nmodel name\t: Later\n", "Later"},
        {"model name\t: \nmodel name\t: Later\n", "Later"},
        // Padding around the value is not part of the model.
        {"model name\t:                   Intel(R) Xeon(R) CPU E5420  @ 2.50GHz  \n",
         "Intel(R) Xeon(R) CPU E5420  @ 2.50GHz"},
        // Keys match whole: "cpu family" and "cpu MHz" are not "cpu".
        {"cpu family\t: 6\ncpu MHz\t\t: 1200.000\nmodel\t\t: 142\n", ""},
        // Without "model name": the SoC, then the POWER cpu line cut before
        // its remarks, and the board last.
        {"cpu\t\t: POWER9\nHardware\t: BCM2835\nModel\t\t: Raspberry Pi 4 Model B Rev 1.4\n", "BCM2835"},
        {"Model\t\t: Raspberry Pi 4 Model B Rev 1.4\ncpu\t\t: POWER9 (raw), altivec supported\n", "POWER9"},
        {"cpu\t\t: POWER10, altivec supported\n", "POWER10"},
        {"Model\t\t: Raspberry Pi 4 Model B Rev 1.4\n", "Raspberry Pi 4 Model B Rev 1.4"},
        {"model name\t: ARMv7 Processor rev 4 (v7l)\nHardware\t: BCM2835\n", "ARMv7 Processor rev 4 (v7l)"},
        {"processor\t: 0\nBogoMIPS\t: 50.00\n", ""},
        {"", ""},
    };
    // The key decides, not the place in the text: in one case Model stands before cpu and the cpu
    // line still wins.
    for (const Case& c : cases) EXPECT_EQ(cpustat::parseCpuModel(c.text), c.model) << c.text;
}

// Captures from real machines: an old kernel that pads the model, ARM and
// POWER kernels that have no "model name" line, and an ARM board that names
// itself only in the device tree.
TEST(CpuModel, RealCapturesOfOtherMachines) {
    struct Case {
        const char* fixture;
        const char* model;
    } cases[] = {
        {"cpu_model_xeon_padded", "Intel(R) Xeon(R) CPU           E5420  @ 2.50GHz"},
        {"cpu_model_power7", "POWER7"},
        {"cpu_model_armv7", "sun8i (1\u00d7 Cortex-A7)"},
        {"cpu_model_rpi4", "BCM2835 (2\u00d7 Cortex-A72)"},
        {"cpu_model_arm64_dt", "2\u00d7 Cortex-A53"},
        {"cpu_arm64_rk3588", "RK3588 (4\u00d7 Cortex-A76 + 4\u00d7 Cortex-A55)"},
        {"cpu_model_dt_only", "Pine64 RockPro64 v2.1"},
    };
    // Runs the whole lookup through the constructor, so the order of the sources and the joining
    // of a chip name with its core summary are covered, not just the single parsers. When no chip
    // name is found the core summary stands alone, as in "2× Cortex-A53".
    for (const Case& c : cases) EXPECT_EQ(CPUService(fixtureDir(c.fixture)).cpuModel(), c.model) << c.fixture;
}

TEST(ArmNames, CoreSummaryAndSoc) {
    // Equal parts are counted across all processor blocks. The order of the result is neither
    // first seen nor most frequent: the A510 comes first and appears twice, yet it is listed last.
    EXPECT_EQ(cpustat::armCoreSummary("CPU implementer\t: 0x41\nCPU part\t: 0xd46\n\nCPU implementer\t: 0x41\n"
                                      "CPU part\t: 0xd47\n\nCPU implementer\t: 0x41\nCPU part\t: 0xd46\n"),
              "1\u00d7 Cortex-A710 + 2\u00d7 Cortex-A510");
    EXPECT_EQ(cpustat::armCoreSummary("CPU implementer\t: 0x51\nCPU part\t: 0x805\n"), "");  // not Arm's own
    EXPECT_EQ(cpustat::armCoreSummary("CPU implementer\t: 0x41\nCPU part\t: 0xfff\n"), "");  // unknown core
    EXPECT_EQ(cpustat::armCoreSummary("model name\t: x\n"), "");
    // The device tree separates its strings with NUL bytes, so the length is given explicitly: 17
    // bytes for the first entry and 16 for the second, terminators included. Without it the string
    // would end at the first NUL and the second entry, from which RK3399 comes, would be lost.
    EXPECT_EQ(cpustat::parseSocCompatible(std::string("pine64,rockpro64\0rockchip,rk3399\0", 33)), "RK3399");
    EXPECT_EQ(cpustat::parseSocCompatible("brcm,bcm2711"), "BCM2711");
    EXPECT_EQ(cpustat::parseSocCompatible("nocomma"), "");
    EXPECT_EQ(cpustat::parseSocCompatible(""), "");
}

TEST(CpuListParser, RangesAndSingles) {
    EXPECT_EQ(cpustat::parseCpuList("12-19\n"), (std::vector<int>{12, 13, 14, 15, 16, 17, 18, 19}));
    EXPECT_EQ(cpustat::parseCpuList("0,2-3,8"), (std::vector<int>{0, 2, 3, 8}));
    EXPECT_TRUE(cpustat::parseCpuList("").empty());
    // A range that runs backwards yields no CPUs at all; it is neither swapped nor cut to its
    // first number.
    EXPECT_TRUE(cpustat::parseCpuList("3-1").empty());
    EXPECT_TRUE(cpustat::parseCpuList("x").empty());
}

TEST(CpuTopology, EfficiencyCoresOfHybridProcessors) {
    {
        // 6 P-cores with SMT (threads 0-11) and 8 E-cores (12-19).
        CPUService cpu(fixtureDir("cpu_hybrid_intel"));
        std::vector<int> want;
        // Level 0 is the first thread of a core, 1 its SMT sibling and 2 an efficiency core. The
        // first twelve CPUs alternate 0, 1 and the last eight are 2, so the physical count is 6 +
        // 8 = 14: every CPU whose level is not 1.
        for (int i = 0; i < 20; ++i) want.push_back(i < 12 ? i % 2 : 2);
        EXPECT_EQ(cpu.perfLevels(), want);
        EXPECT_EQ(cpu.physicalCores(), 14);
        EXPECT_EQ(cpu.totalCores(), 20);
    }
    {
        // ARM big.LITTLE by capacity: the four A55 are the small ones.
        CPUService cpu(fixtureDir("cpu_arm64_rk3588"));
        // The small cores come first in the numbering here, so the levels cannot be guessed from a
        // CPU's position.
        EXPECT_EQ(cpu.perfLevels(), (std::vector<int>{2, 2, 2, 2, 0, 0, 0, 0}));
        EXPECT_EQ(cpu.physicalCores(), 8);
    }
    {
        // No PMU list nor capacities: maximum clocks, but only a clear gap.
        testutil::TempDir dir;
        std::string stat = "cpu  0 0 0 0 0 0 0 0\n";
        for (int i = 0; i < 4; ++i) stat += "cpu" + std::to_string(i) + " 1 0 1 10 0 0 0 0\n";
        testutil::writeFile(dir.path() + "/proc/stat", stat);
        const char* favoured[] = {"4900000", "4700000", "4700000", "4700000"};
        for (int i = 0; i < 4; ++i)
            testutil::writeFile(
                dir.path() + "/sys/devices/system/cpu/cpu" + std::to_string(i) + "/cpufreq/cpuinfo_max_freq",
                std::string(favoured[i]) + "\n");
        // 4.7 GHz is about 96 % of the fastest clock and stays level 0, while the 2.0 GHz set
        // below is about 41 % and becomes level 2. A new service is made for each check, so that
        // the changed clock file is read.
        EXPECT_EQ(CPUService(dir.path()).perfLevels(), (std::vector<int>{0, 0, 0, 0}))
            << "favoured cores are no E-cores";
        testutil::writeFile(dir.path() + "/sys/devices/system/cpu/cpu3/cpufreq/cpuinfo_max_freq", "2000000\n");
        EXPECT_EQ(CPUService(dir.path()).perfLevels(), (std::vector<int>{0, 0, 0, 2}));
    }
}

TEST(SiblingListParser, TakesTheLeadingCpuNumber) {
    struct Case {
        const char* list;
        int expected;
    } cases[] = {{"0,8\n", 0},     {"4,12", 4}, {"0-1\n", 0}, {"12-13", 12}, {"3\n", 3},
                 {"0-1,8-9\n", 0}, {"", 7},     {"\n", 7},    {"x,1", 7}};
    // The 7 is the caller's fallback, returned when the list does not begin with a number. In
    // "x,1" the later 1 is not searched for.
    for (const Case& c : cases) EXPECT_EQ(cpustat::firstSibling(c.list, 7), c.expected) << c.list;
}

TEST(CpuTopology, LevelsAndCountsOfFixtureMachines) {
    struct Case {
        const char* fixture;
        int total, physical;
        std::vector<int> levels;
        std::string model;
    } cases[] = {
        {"cpu_smt_comma", 8, 4, {0, 0, 0, 0, 1, 1, 1, 1}, "AMD EPYC"},
        {"cpu_smt_range", 4, 2, {0, 1, 0, 1}, "AMD EPYC"},
        // CPU 1 offline: positions 0..6 are CPUs 0,2,3,4,5,6,7, and CPU 5
        // has lost its sibling.
        {"cpu_offline", 7, 4, {0, 0, 0, 1, 0, 1, 1}, "AMD EPYC"},
        {"cpu_no_model", 4, 4, {0, 0, 0, 0}, L10n::tr("cpu.unknown")},
    };
    // A CPU gets level 1 when the first number in its sibling list is another CPU. The physical
    // count is then the number of zeros: {0, 0, 0, 1, 0, 1, 1} has four.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        CPUService cpu(fixtureDir(c.fixture));
        EXPECT_EQ(cpu.totalCores(), c.total);
        EXPECT_EQ(cpu.physicalCores(), c.physical);
        EXPECT_EQ(cpu.perfLevels(), c.levels);
        EXPECT_EQ(cpu.hasHyperThreading(), c.physical < c.total);
        EXPECT_EQ(cpu.cpuModel(), c.model);

        // The fixture's counters never move: every reading is 0.
        std::vector<CoreUsage> usage = cpu.getPerCoreUsage();
        ASSERT_EQ(usage.size(), static_cast<size_t>(c.total));
        for (size_t i = 0; i < usage.size(); ++i) {
            // The id is the position in the sample, not the kernel's number: with CPU 1 offline,
            // id 1 belongs to CPU 2.
            EXPECT_EQ(usage[i].id, static_cast<int>(i));
            EXPECT_EQ(usage[i].perfLevel, c.levels[i]);
            EXPECT_EQ(usage[i].usage, 0.0);
        }
        EXPECT_EQ(cpu.getAverageUsage(), 0.0);
    }
}

TEST(CpuTopology, MissingFilesFallBackToNeutralCounts) {
    ScratchTree tree;
    // Without sibling lists each CPU counts as a core of its own, so the physical count equals the
    // total and all levels are 0.
    tree.write("proc/stat", statText({{0, busyIdle(1, 1)}, {1, busyIdle(1, 1)}, {2, busyIdle(1, 1)}}));
    CPUService no_topology(tree.root());
    EXPECT_EQ(no_topology.totalCores(), 3);
    EXPECT_EQ(no_topology.physicalCores(), 3);
    EXPECT_EQ(no_topology.perfLevels(), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(no_topology.cpuModel(), L10n::tr("cpu.unknown"));

    // With no proc/stat there are no positions, and the average has to stay 0 instead of coming
    // from a division by zero CPUs.
    ScratchTree empty;
    CPUService nothing(empty.root());
    EXPECT_EQ(nothing.totalCores(), 0);
    EXPECT_EQ(nothing.physicalCores(), 0);
    EXPECT_TRUE(nothing.getPerCoreUsage().empty());
    EXPECT_EQ(nothing.getAverageUsage(), 0.0);
}

TEST(CpuSampling, RawValuesAverageAndSmoothingFollowTheCounters) {
    ScratchTree tree;
    tree.write("proc/stat", statText({{0, busyIdle(0, 0)}, {1, busyIdle(0, 0)}}));
    CPUService cpu(tree.root());  // primes with these counters

    tree.write("proc/stat", statText({{0, busyIdle(100, 0)}, {1, busyIdle(0, 100)}}));
    std::vector<CoreUsage> u = cpu.getPerCoreUsage();
    ASSERT_EQ(u.size(), 2u);
    // Raw 100 smoothed from a start of 0 gives 0.95 * 100 = 95. The second CPU only idled and
    // stays at 0, and the raw average is (100 + 0) / 2 = 50.
    EXPECT_DOUBLE_EQ(u[0].usage, 95.0);
    EXPECT_DOUBLE_EQ(u[1].usage, 0.0);
    EXPECT_DOUBLE_EQ(cpu.getAverageUsage(), 50.0);

    // The average is of the raw values (0 and 100), not of the smoothed ones.
    tree.write("proc/stat", statText({{0, busyIdle(100, 100)}, {1, busyIdle(100, 100)}}));
    u = cpu.getPerCoreUsage();
    ASSERT_EQ(u.size(), 2u);
    // The loads have swapped: CPU 0 falls from 95 to 0.15 * 95 = 14.25, and CPU 1 rises from 0 to
    // 95. Averaging these smoothed values would give about 54.6 instead of 50.
    EXPECT_NEAR(u[0].usage, 14.25, 1e-9);
    EXPECT_DOUBLE_EQ(u[1].usage, 95.0);
    EXPECT_DOUBLE_EQ(cpu.getAverageUsage(), 50.0);
}

TEST(CpuSampling, CpuGoingOfflineShiftsPositionsWithoutWrapping) {
    ScratchTree tree;
    tree.write("proc/stat", statText({{0, busyIdle(100, 100)}, {1, busyIdle(9000, 100)}, {2, busyIdle(100, 100)}}));
    CPUService cpu(tree.root());

    // CPU 1 left: position 1 now holds CPU 2, whose busy counter is far
    // below CPU 1's. Only idle time moved anywhere.
    tree.write("proc/stat", statText({{0, busyIdle(100, 200)}, {2, busyIdle(100, 9200)}}));
    std::vector<CoreUsage> u = cpu.getPerCoreUsage();
    ASSERT_EQ(u.size(), 2u);
    // At position 1 the busy counter goes from 9000 to 100. An unsigned subtraction would wrap to
    // an enormous value and show an idle CPU as almost fully busy.
    for (const CoreUsage& c : u) EXPECT_EQ(c.usage, 0.0) << "position " << c.id;
    EXPECT_EQ(cpu.getAverageUsage(), 0.0);
}

TEST(CpuSampling, NewPositionsStartFromZero) {
    ScratchTree tree;
    tree.write("proc/stat", statText({{0, busyIdle(0, 0)}, {1, busyIdle(0, 0)}}));
    // Lists CPU 2 as a sibling of CPU 0 before proc/stat mentions it. A topology read again later
    // would give it level 1, which is what the level check below rules out.
    tree.write("sys/devices/system/cpu/cpu2/topology/thread_siblings_list", "0,2\n");
    CPUService cpu(tree.root());

    tree.write("proc/stat", statText({{0, busyIdle(50, 50)}, {1, busyIdle(50, 50)}, {2, busyIdle(500, 0)}}));
    std::vector<CoreUsage> u = cpu.getPerCoreUsage();
    ASSERT_EQ(u.size(), 3u);
    EXPECT_DOUBLE_EQ(u[0].usage, 47.5);
    // The counters of a new CPU cover all its time so far, so the 500 is taken as a baseline and
    // not as load. The position still counts in the average: (50 + 50 + 0) / 3.
    EXPECT_DOUBLE_EQ(u[2].usage, 0.0);
    EXPECT_EQ(u[2].perfLevel, 0);  // the level table is from start-up
    EXPECT_DOUBLE_EQ(cpu.getAverageUsage(), 100.0 / 3);

    tree.write("proc/stat", statText({{0, busyIdle(50, 50)}, {1, busyIdle(50, 50)}, {2, busyIdle(600, 0)}}));
    u = cpu.getPerCoreUsage();
    ASSERT_EQ(u.size(), 3u);
    // Now there is a sample to compare with: busy grew by 100 and idle by 0, so raw 100 is
    // smoothed from 0 to 95.
    EXPECT_DOUBLE_EQ(u[2].usage, 95.0);
}

TEST(CpuSampling, UnreadableStatKeepsTheAverageAndRestartsTheBaseline) {
    ScratchTree tree;
    tree.write("proc/stat", statText({{0, busyIdle(0, 0)}, {1, busyIdle(0, 0)}}));
    CPUService cpu(tree.root());
    tree.write("proc/stat", statText({{0, busyIdle(100, 0)}, {1, busyIdle(0, 100)}}));
    // The result is not needed, but the call is: it takes the sample that sets the average to 50
    // and the smoothed value of CPU 0 to 95.
    cpu.getPerCoreUsage();
    ASSERT_DOUBLE_EQ(cpu.getAverageUsage(), 50.0);

    tree.remove("proc/stat");
    // A failed reading returns no rows, so a caller must accept an empty list even after good
    // samples.
    EXPECT_TRUE(cpu.getPerCoreUsage().empty());
    EXPECT_DOUBLE_EQ(cpu.getAverageUsage(), 50.0);

    tree.write("proc/stat", "");
    EXPECT_TRUE(cpu.getPerCoreUsage().empty());

    // The next sample has nothing to compare with: raw 0 everywhere, while
    // the smoothed values decay from where they were.
    tree.write("proc/stat", statText({{0, busyIdle(900, 0)}, {1, busyIdle(900, 0)}}));
    std::vector<CoreUsage> u = cpu.getPerCoreUsage();
    ASSERT_EQ(u.size(), 2u);
    EXPECT_DOUBLE_EQ(cpu.getAverageUsage(), 0.0);
    // The 95 from before the failures outlives them and decays to 14.25. Had the old counters been
    // kept too, the step from 100 to 900 would have read as 100 % load.
    EXPECT_NEAR(u[0].usage, 0.15 * 95.0, 1e-9);
}

TEST(CpuRealMachine, CountsAndLoadsArePlausible) {
    CPUService cpu;
    const int total = cpu.totalCores();
    ASSERT_GT(total, 0);
    EXPECT_EQ(total, sysconf(_SC_NPROCESSORS_ONLN));
    std::string offline = fileutil::readFile("/sys/devices/system/cpu/offline");
    // The configured count equals the online count only when no CPU is offline, so the second
    // comparison is made only if that list is empty.
    if (textutil::firstWord(offline).empty()) {
        EXPECT_EQ(total, sysconf(_SC_NPROCESSORS_CONF));
    }

    EXPECT_GE(cpu.physicalCores(), 1);
    EXPECT_LE(cpu.physicalCores(), total);
    EXPECT_EQ(cpu.perfLevels().size(), static_cast<size_t>(total));
    EXPECT_FALSE(cpu.cpuModel().empty());

    // The second round compares with the counters of the first. The two may lie so close together
    // that nothing moved, and the bounds must hold then too.
    for (int round = 0; round < 2; ++round) {
        std::vector<CoreUsage> u = cpu.getPerCoreUsage();
        ASSERT_EQ(u.size(), static_cast<size_t>(total));
        for (const CoreUsage& c : u) {
            EXPECT_GE(c.usage, 0.0);
            EXPECT_LE(c.usage, 100.0);
        }
        EXPECT_GE(cpu.getAverageUsage(), 0.0);
        EXPECT_LE(cpu.getAverageUsage(), 100.0);
    }
}

}  // namespace

// The fallback model text is translated in the language active at construction.
TEST(CpuTopology, UnknownModelFollowsTheLanguage) {
    L10n::setLanguage("de");
    CPUService german(fixtureDir("cpu_no_model"));
    L10n::setLanguage("en");
    CPUService english(fixtureDir("cpu_no_model"));
    // The German text is read after the language went back to English, so it was stored at
    // construction and is not looked up on each call. English is also what the test leaves set.
    EXPECT_EQ(german.cpuModel(), "Unbekannte CPU");
    EXPECT_EQ(english.cpuModel(), "Unknown CPU");
}

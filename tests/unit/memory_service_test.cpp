/*
 * Follows memory figures from raw text to display. The formatting tests hand byte counts straight
 * to MemoryInfo, the parser test turns meminfo text into counters and those into a snapshot, and
 * the service tests run the whole path from a root directory. Snapshots hold bytes while meminfo
 * counts in kB, so expected values are multiplied by 1024. The last test compares the result with
 * what sysinfo reports for the running machine.
 */
#include "measure/memory_service.h"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>

#include <cstdint>
#include <limits>
#include <string>

#include "scratch_tree.h"

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

// Below 1 MiB the text is 0M; below ten of a unit one decimal is printed, from ten on whole
// numbers. The decimal form rounds and the whole form truncates, so 10.0M can stand for less than
// 10M does, and a byte short of 1 GiB stays 1023M.
TEST(MemoryAmountText, CompactFormAtEveryBoundary) {
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0M"},
        {kMiB - 1, "0M"},
        {kMiB, "1.0M"},
        {kMiB * 996 / 100, "10.0M"},  // one decimal rounds, 9.96 MiB
        {10 * kMiB, "10M"},
        {kMiB * 1096 / 100, "10M"},  // whole numbers truncate, 10.96 MiB
        {512 * kMiB, "512M"},
        {kGiB - 1, "1023M"},
        {kGiB, "1.0G"},
        {10 * kGiB - 1, "10.0G"},
        {10 * kGiB, "10G"},
        {kGiB * 31 / 2, "15G"},
        // Far beyond what an int holds in GiB: printed from the integer.
        {std::numeric_limits<uint64_t>::max(), "17179869183G"},
    };
    for (const Case& c : cases) EXPECT_EQ(MemoryInfo::formatShort(c.bytes), c.text) << c.bytes;
}

TEST(MemoryAmountText, PaddedAndCombinedForms) {
    EXPECT_EQ(MemoryInfo::formatPadded(0), "   0M");
    EXPECT_EQ(MemoryInfo::formatPadded(kGiB), " 1.0G");
    EXPECT_EQ(MemoryInfo::formatPadded(kGiB - 1), "1023M");
    EXPECT_EQ(MemoryInfo::formatPadded(10 * kGiB - 1), "10.0G");

    // The left figure is total minus free, held at zero when free is larger. Each side is padded
    // to four characters, one less than formatPadded uses.
    struct Case {
        uint64_t total, free;
        const char* text;
    } cases[] = {
        {kGiB * 31 / 2, kGiB * 31 / 2 - 3435973837, "3.2G/ 15G"},  // 3.2 GiB used of 15.5 GiB
        {kGiB * 77 / 10, kGiB * 77 / 10 - 512 * kMiB, "512M/7.7G"},
        {0, 0, "  0M/  0M"},
        {kGiB * 77 / 10, 8 * kGiB, "  0M/7.7G"},  // free above total: nothing used
    };
    for (const Case& c : cases) {
        MemoryInfo m;
        m.total_bytes = c.total;
        m.free_bytes = c.free;
        EXPECT_EQ(m.memFormatted(), c.text);
    }

    MemoryInfo swap;
    EXPECT_EQ(swap.swapShort(), "0M");
    EXPECT_EQ(swap.swapFormatted(), "   0M");
    swap.swap_used_bytes = 2 * kGiB;
    EXPECT_EQ(swap.swapShort(), "2.0G");
    EXPECT_EQ(swap.swapFormatted(), " 2.0G");
}

// Free memory is MemAvailable unless that is missing or 0; then MemFree, Buffers and Cached are
// added: 100 + 10 + 20 = 130 kB. Absent keys count as 0, and keys must match in full from the
// start of the line.
TEST(MeminfoParser, CountersAndTheSnapshotMadeOfThem) {
    struct Case {
        const char* what;
        const char* text;
        uint64_t free_kb, total_kb, swap_used_kb;
    } cases[] = {
        {"available figure",
         "MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 600 kB\nBuffers: 10 kB\nCached: 20 kB\n", 600, 1000, 0},
        {"MemAvailable 0 falls back",
         "MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable:       0 kB\nBuffers: 10 kB\nCached: 20 kB\n", 130, 1000, 0},
        {"no MemAvailable line", "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 10 kB\nCached: 20 kB\n", 130, 1000, 0},
        {"SwapCached is not Cached", "MemTotal: 1000 kB\nMemFree: 100 kB\nCached: 20 kB\nSwapCached: 500 kB\n", 120,
         1000, 0},
        {"swap in use", "SwapTotal: 2048 kB\nSwapFree: 1024 kB\n", 0, 0, 1024},
        {"swap free above total", "SwapTotal: 1024 kB\nSwapFree: 4096 kB\n", 0, 0, 0},
        {"a repeated key keeps its last value", "MemTotal: 1000 kB\nMemTotal: 2000 kB\n", 0, 2000, 0},
        {"key not at the line start", " MemTotal: 1000 kB\nxMemTotal: 3 kB\n", 0, 0, 0},
        {"longer key", "MemTotalX: 1000 kB\n", 0, 0, 0},
        {"no number", "MemTotal: kB\n", 0, 0, 0},
        {"tabs and no unit", "MemTotal:\t\t1000\n", 0, 1000, 0},
        {"empty", "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        MemoryInfo m = memoryInfoFrom(parseMeminfo(c.text));
        EXPECT_EQ(m.free_bytes, c.free_kb * 1024) << c.what;
        EXPECT_EQ(m.total_bytes, c.total_kb * 1024) << c.what;
        EXPECT_EQ(m.swap_used_bytes, c.swap_used_kb * 1024) << c.what;
    }
}

TEST(MemoryService, ReadsTheFixtureAndFallsBackToZero) {
    MemoryService mem(fixtureDir("meminfo_swap"));
    MemoryInfo m = mem.getMemoryInfo();
    EXPECT_EQ(m.total_bytes, uint64_t{24680700} * 1024);
    EXPECT_EQ(m.free_bytes, uint64_t{24278452} * 1024);
    EXPECT_EQ(m.swap_used_bytes, 512 * kMiB);
    EXPECT_EQ(m.swapShort(), "512M");
    // Used is 24680700 - 24278452 = 402248 kB, about 392.8 MiB, and the total is about 23.5 GiB;
    // both are cut to whole numbers.
    EXPECT_EQ(m.memFormatted(), "392M/ 23G");

    // With no meminfo below the root, the snapshot is all zeros and still formats normally.
    ScratchTree empty;
    MemoryInfo none = MemoryService(empty.root()).getMemoryInfo();
    EXPECT_EQ(none.total_bytes, 0u);
    EXPECT_EQ(none.free_bytes, 0u);
    EXPECT_EQ(none.swap_used_bytes, 0u);
    EXPECT_EQ(none.memFormatted(), "  0M/  0M");
    EXPECT_EQ(none.swapShort(), "0M");
}

TEST(MemoryRealMachine, TotalsMatchSysinfo) {
    struct sysinfo si {};
    ASSERT_EQ(sysinfo(&si), 0);
    MemoryInfo m = MemoryService().getMemoryInfo();
    // sysinfo counts in blocks of mem_unit bytes, hence the product. Free memory and swap use can
    // change between the two reads, so they are only checked against bounds.
    EXPECT_EQ(m.total_bytes, static_cast<uint64_t>(si.totalram) * si.mem_unit);
    EXPECT_GT(m.free_bytes, 0u);
    EXPECT_LE(m.free_bytes, m.total_bytes);
    EXPECT_LE(m.swap_used_bytes, static_cast<uint64_t>(si.totalswap) * si.mem_unit);
}

}  // namespace

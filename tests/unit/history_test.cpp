/*
 * Records ticks into a History and reads the series back, to fix how many samples it keeps, in
 * which order, how unknown values look and how much memory it takes. A tick advances a series even
 * when the input has no value for it, which keeps all series aligned in time. The input only
 * points at the lists of cores, cards and disks, so the tests change those lists between calls and
 * record the same input again.
 */
#include "measure/history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "measure/cpu_service.h"
#include "measure/disk_service.h"
#include "measure/gpu_service.h"

namespace {

// Copies a series oldest first, so that one comparison covers length, order and unknown samples
// together.
std::vector<std::optional<double>> samples(const History::Series& s) {
    std::vector<std::optional<double>> out;
    for (size_t i = 0; i < s.size(); ++i) out.push_back(s.at(i));
    return out;
}

HistoryInput cpuOnly(double v) {
    HistoryInput in;
    in.cpu_average = v;
    return in;
}

}  // namespace

// The ring holds 150 samples: after 151 ticks the value 1 has been overwritten and 2 is the
// oldest, and after 1000 ticks it is 851.
TEST(History, RingKeepsTheLastSamplesOldestFirst) {
    struct Case {
        size_t ticks;  // recorded with the values 1, 2, 3 ...
        size_t size;
        double oldest, newest;
    } cases[] = {
        {1, 1, 1, 1},       {149, 149, 1, 149},   {150, 150, 1, 150},
        {151, 150, 2, 151}, {300, 150, 151, 300}, {1000, 150, 851, 1000},
    };
    for (const Case& c : cases) {
        History h;
        for (size_t i = 1; i <= c.ticks; ++i) h.record(cpuOnly(static_cast<double>(i)));
        const History::Series s = h.series(HistorySeries::CpuAverage);
        ASSERT_EQ(s.size(), c.size) << c.ticks;
        EXPECT_EQ(h.samples(), c.size) << c.ticks;
        EXPECT_EQ(s.at(0), c.oldest) << c.ticks;
        EXPECT_EQ(s.latest(), c.newest) << c.ticks;
        // The values only rise, so the newest is also the largest.
        EXPECT_EQ(s.largest(), c.newest) << c.ticks;
        // In order, one apart, all the way round the ring's seam.
        for (size_t i = 1; i < s.size(); ++i) EXPECT_EQ(*s.at(i), *s.at(i - 1) + 1) << c.ticks << " at " << i;
        EXPECT_FALSE(s.at(c.size)) << "past the end";
    }
    History empty;
    EXPECT_TRUE(empty.series(HistorySeries::NetUp).empty());
    EXPECT_FALSE(empty.series(HistorySeries::NetUp).latest());
    // Asking for a CPU that was never recorded gives an empty series.
    EXPECT_FALSE(empty.cpu(3).at(0));
}

TEST(History, UnknownIsNotZero) {
    History h;
    HistoryInput in;
    in.cpu_temperature = 0.0;
    h.record(in);
    in.cpu_temperature.reset();
    h.record(in);
    // NaN is stored as unknown, just like a missing value, while a real 0.0 stays a known sample.
    in.cpu_temperature = std::nan("");
    h.record(in);
    in.cpu_temperature = 61.5;
    h.record(in);
    EXPECT_EQ(samples(h.series(HistorySeries::CpuTemperature)),
              (std::vector<std::optional<double>>{0.0, std::nullopt, std::nullopt, 61.5}));
    // Series that were never given a value are unknown throughout.
    EXPECT_EQ(samples(h.series(HistorySeries::DiskRead)), std::vector<std::optional<double>>(4));
    EXPECT_FALSE(h.series(HistorySeries::DiskRead).largest());
}

TEST(History, GroupsFollowCpusCardsAndDisks) {
    History h;
    std::vector<CoreUsage> cores = {{0, 10, 0}, {1, 20, 1}};
    std::vector<GPUUsage> gpus(1);
    gpus[0].utilization = 30;
    gpus[0].memory_utilization = 5;
    std::vector<DiskDevice> disks = {{"sda", 100.0, 200.0}};
    HistoryInput in;
    in.cores = &cores;
    in.gpus = &gpus;
    in.disks = &disks;
    h.record(in);

    // A CPU comes online, a USB disk is plugged in before the one there.
    cores.push_back({2, 30, 0});
    // Moves "sda" from index 0 to 1. Its samples must move with it, so disks are matched by name
    // and not by position, and the newcomer's earlier tick is unknown.
    disks.insert(disks.begin(), DiskDevice{"sdb", std::nullopt, std::nullopt});
    gpus[0].vram_total_mb = 8192;
    gpus[0].vram_used_mb = 1024;
    h.record(in);

    // The readers failed this tick.
    h.record(HistoryInput{});

    // A tick without lists adds an unknown sample but keeps every group at its size.
    ASSERT_EQ(h.cpuCount(), 3u);
    EXPECT_EQ(samples(h.cpu(1)), (std::vector<std::optional<double>>{20.0, 20.0, std::nullopt}));
    EXPECT_EQ(samples(h.cpu(2)), (std::vector<std::optional<double>>{std::nullopt, 30.0, std::nullopt}));
    ASSERT_EQ(h.gpuCount(), 1u);
    EXPECT_EQ(samples(h.gpuBusy(0)), (std::vector<std::optional<double>>{30.0, 30.0, std::nullopt}));
    EXPECT_EQ(samples(h.gpuMemory(0)), (std::vector<std::optional<double>>{5.0, 5.0, std::nullopt}));
    EXPECT_EQ(samples(h.gpuVramUsed(0)), (std::vector<std::optional<double>>{std::nullopt, 1024.0, std::nullopt}));
    ASSERT_EQ(h.diskCount(), 2u);
    EXPECT_EQ(h.diskName(0), "sdb");
    EXPECT_EQ(h.diskName(1), "sda");
    EXPECT_EQ(h.diskName(2), "");
    EXPECT_EQ(samples(h.diskRead(1)), (std::vector<std::optional<double>>{100.0, 100.0, std::nullopt}));
    EXPECT_EQ(samples(h.diskWrite(0)), std::vector<std::optional<double>>(3));

    // The disk that went away takes its series along.
    disks.erase(disks.begin() + 1);
    h.record(in);
    ASSERT_EQ(h.diskCount(), 1u);
    EXPECT_EQ(h.diskName(0), "sdb");
}

// Bounded whatever runs: 150 floats per series, nothing growing per tick.
TEST(History, MemoryIsBounded) {
    History h;
    std::vector<CoreUsage> cores(128);
    std::vector<GPUUsage> gpus(2);
    std::vector<DiskDevice> disks(3);
    // The names sda, sdb and sdc must differ, as the name is what identifies a disk.
    for (size_t i = 0; i < disks.size(); ++i) disks[i].name = "sd" + std::string(1, static_cast<char>('a' + i));
    HistoryInput in;
    in.cores = &cores;
    in.gpus = &gpus;
    in.disks = &disks;
    h.record(in);
    const size_t after_one = h.memoryBytes();
    for (int i = 0; i < 1000; ++i) h.record(in);
    EXPECT_EQ(h.memoryBytes(), after_one);
    // 8 single series, one per CPU, three per card (busy, memory, video memory) and two per disk
    // (read, write) make 148. At 150 four-byte floats each that is 88800 bytes, and 4096 more are
    // allowed for bookkeeping.
    const size_t series = 8 + 128 + 2 * 3 + 3 * 2;
    EXPECT_GE(after_one, series * History::kSamples * sizeof(float));
    EXPECT_LT(after_one, series * History::kSamples * sizeof(float) + 4096);
    // Thousands of CPUs or disks are capped.
    std::vector<CoreUsage> many(5000);
    in.cores = &many;
    h.record(in);
    EXPECT_EQ(h.cpuCount(), History::kMaxCpus);
}

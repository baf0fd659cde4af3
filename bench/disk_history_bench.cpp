// The cost the history and the disk reading add to a fast tick.
//
//   build/bench/disk_history_bench
//
// BM_HistoryRecord: one tick recorded into the five-minute rings, with 16
// and 128 CPUs, two cards and three disks (goal: at most 5 µs at 128).
// BM_DiskTickOverRawRead: the disk service's tick (a pread of
// /proc/diskstats through its kept descriptor, the parse, the rates)
// against reading the same file whole with open/read/close and looking at
// nothing, timed in turns; "ratio" is the service's time over the raw read's
// (goal: at most 1.2). BM_DiskTickOverKeptRead sets it beside a bare pread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "measure/cpu_service.h"
#include "measure/disk_service.h"
#include "measure/gpu_service.h"
#include "measure/history.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_HistoryRecord(benchmark::State& state) {
    std::vector<CoreUsage> cores(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < cores.size(); ++i) cores[i] = {static_cast<int>(i), static_cast<double>(i % 100), 0};
    std::vector<GPUUsage> gpus(2);
    gpus[0].vram_total_mb = 8192;
    std::vector<DiskDevice> disks = {{"nvme0n1", 1e6, 2e6}, {"sda", 0.0, 0.0}, {"sdb", 5e5, 0.0}};
    HistoryInput in;
    in.cpu_average = 42;
    in.cores = &cores;
    in.cpu_temperature = 55;
    in.memory_used = 8e9;
    in.swap_used = 1e8;
    in.net_up = 1e4;
    in.net_down = 1e6;
    in.gpus = &gpus;
    in.disk_read = 1.5e6;
    in.disk_write = 2e6;
    in.disks = &disks;
    History h;
    for (auto _ : state) {
        h.record(in);
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(h.memoryBytes());
}
BENCHMARK(BM_HistoryRecord)->Arg(16)->Arg(128)->Unit(benchmark::kNanosecond);

// The service with a clock that moves 2 s per reading, as the panel's timer.
struct Disks {
    Clock::time_point now = Clock::now();
    DiskService svc{"/", [this] { return now += std::chrono::seconds(2); }};
    void tick() {
        DiskSpeed s = svc.getSpeed();
        benchmark::DoNotOptimize(s);
    }
};

template <typename A, typename B>
void inTurns(benchmark::State& state, A&& service, B&& raw) {
    Clock::duration ta{}, tb{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        service();
        auto t1 = Clock::now();
        raw();
        auto t2 = Clock::now();
        ta += t1 - t0;
        tb += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["service_us"] = std::chrono::duration<double, std::micro>(ta).count() / n;
    state.counters["raw_us"] = std::chrono::duration<double, std::micro>(tb).count() / n;
    state.counters["ratio"] = std::chrono::duration<double>(ta).count() / std::chrono::duration<double>(tb).count();
}

void BM_DiskTickOverRawRead(benchmark::State& state) {
    Disks d;
    char buf[1 << 16];
    inTurns(
        state, [&] { d.tick(); },
        [&] {
            int fd = ::open("/proc/diskstats", O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            while (::read(fd, buf, sizeof buf) > 0) {
            }
            ::close(fd);
            benchmark::DoNotOptimize(buf);
        });
    state.counters["disks"] = static_cast<double>(d.svc.devices().size());
}
BENCHMARK(BM_DiskTickOverRawRead)->Unit(benchmark::kMicrosecond);

void BM_DiskTickOverKeptRead(benchmark::State& state) {
    Disks d;
    char buf[1 << 16];
    const int fd = ::open("/proc/diskstats", O_RDONLY | O_CLOEXEC);
    inTurns(
        state, [&] { d.tick(); },
        [&] {
            ssize_t off = 0, n;
            while ((n = ::pread(fd, buf, sizeof buf, off)) > 0) off += n;
            benchmark::DoNotOptimize(buf);
        });
    if (fd >= 0) ::close(fd);
}
BENCHMARK(BM_DiskTickOverKeptRead)->Unit(benchmark::kMicrosecond);

// The filesystem reading, which runs every 15th tick.
void BM_RefreshFilesystems(benchmark::State& state) {
    DiskService svc;
    for (auto _ : state) svc.refreshFilesystems();
    state.counters["filesystems"] = static_cast<double>(svc.filesystems().size());
}
BENCHMARK(BM_RefreshFilesystems)->Unit(benchmark::kMicrosecond);

}  // namespace

// One fast tick of the measurement services on this machine, next to a
// minimal reader that makes the same open/read/close calls and parses
// nothing; the files of a tick read both ways side by side (opened, read and
// closed every time, against a pread through a descriptor kept open, as the
// services do); and a check that 100,000 ticks leave the resident size alone.
//
//   build/bench/fast_tick_bench
//   build/bench/fast_tick_bench --benchmark_filter=BothWays
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "measure/cpu_service.h"
#include "measure/memory_service.h"
#include "measure/network_service.h"
#include "measure/temperature_service.h"
#include "platform/file_util.h"
#include "platform/kept_open_file.h"
#include "platform/text_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// The services as the hub holds them. The network clock moves 2 s per call,
// as the panel's timer does, so every tick really reads its file.
struct Services {
    Clock::time_point net_now = Clock::now();
    CPUService cpu;
    MemoryService mem;
    NetworkService net{"/", [this] { return net_now += std::chrono::seconds(2); }};
    TemperatureService temp;

    void tick() {
        std::vector<CoreUsage> cores = cpu.getPerCoreUsage();
        double avg = cpu.getAverageUsage();
        std::optional<double> t = temp.getCPUTemperature();
        NetworkSpeed speed = net.getSpeed();
        MemoryInfo m = mem.getMemoryInfo();
        benchmark::DoNotOptimize(cores.data());
        benchmark::DoNotOptimize(avg);
        benchmark::DoNotOptimize(t);
        benchmark::DoNotOptimize(speed);
        benchmark::DoNotOptimize(m);
    }
};

// The same files, read whole with plain system calls and not looked at.
struct Baseline {
    std::vector<std::string> paths;
    char buf[1 << 16];

    explicit Baseline(const TemperatureService& temp) : paths{"/proc/stat", "/proc/meminfo", "/proc/net/dev"} {
        if (!temp.sensorPath().empty()) paths.push_back(temp.sensorPath());
    }
    void tick() {
        for (const std::string& p : paths) {
            int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            while (::read(fd, buf, sizeof buf) > 0) {
            }
            ::close(fd);
        }
        benchmark::DoNotOptimize(buf);
    }
};

void BM_ServicesFastTick(benchmark::State& state) {
    Services s;
    for (auto _ : state) s.tick();
}
BENCHMARK(BM_ServicesFastTick)->Unit(benchmark::kMicrosecond);

void BM_BaselineReads(benchmark::State& state) {
    Services s;
    Baseline b(s.temp);
    for (auto _ : state) b.tick();
    state.counters["files"] = static_cast<double>(b.paths.size());
}
BENCHMARK(BM_BaselineReads)->Unit(benchmark::kMicrosecond);

// Both, interleaved in one loop, so drift in the machine's load hits them
// alike; "ratio" is the services' time over the baseline's.
void BM_TickOverBaseline(benchmark::State& state) {
    Services s;
    Baseline b(s.temp);
    Clock::duration services{}, baseline{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        s.tick();
        auto t1 = Clock::now();
        b.tick();
        auto t2 = Clock::now();
        services += t1 - t0;
        baseline += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["services_us"] = std::chrono::duration<double, std::micro>(services).count() / n;
    state.counters["baseline_us"] = std::chrono::duration<double, std::micro>(baseline).count() / n;
    state.counters["ratio"] =
        std::chrono::duration<double>(services).count() / std::chrono::duration<double>(baseline).count();
}
BENCHMARK(BM_TickOverBaseline)->Unit(benchmark::kMicrosecond);

// The files one tick reads. Without a temperature sensor, a sysfs counter
// of the loopback interface stands in for it (and for the cards' busy and
// clock files): one short sysfs attribute.
std::vector<std::string> tickFiles(const TemperatureService& temp) {
    std::vector<std::string> paths{"/proc/stat", "/proc/net/dev", "/proc/meminfo"};
    paths.push_back(temp.sensorPath().empty() ? "/sys/class/net/lo/statistics/rx_bytes" : temp.sensorPath());
    return paths;
}

// Times a and b in turns, so drift in the machine's load hits both alike,
// and reports µs per iteration of each and their ratio.
template <typename A, typename B>
void sideBySide(benchmark::State& state, const char* a_name, A&& a, const char* b_name, B&& b) {
    Clock::duration ta{}, tb{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        a();
        auto t1 = Clock::now();
        b();
        auto t2 = Clock::now();
        ta += t1 - t0;
        tb += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters[a_name] = std::chrono::duration<double, std::micro>(ta).count() / n;
    state.counters[b_name] = std::chrono::duration<double, std::micro>(tb).count() / n;
    state.counters["ratio"] = std::chrono::duration<double>(tb).count() / std::chrono::duration<double>(ta).count();
}

// One file: open, read to the end and close against the kept descriptor.
void BM_OneFileBothWays(benchmark::State& state, const std::string& path) {
    std::string buf;
    fileutil::KeptOpenFile kept(path);
    if (!kept.read(buf)) {
        state.SkipWithError(("cannot read " + path).c_str());
        return;
    }
    sideBySide(
        state, "open_read_close_us",
        [&] {
            fileutil::readFile(path, buf);
            benchmark::DoNotOptimize(buf.data());
        },
        "kept_open_us",
        [&] {
            kept.read(buf);
            benchmark::DoNotOptimize(buf.data());
        });
}

// All files of one tick, both ways.
void BM_TickFilesBothWays(benchmark::State& state) {
    TemperatureService temp;
    const std::vector<std::string> paths = tickFiles(temp);
    std::vector<fileutil::KeptOpenFile> kept;
    for (const std::string& p : paths) kept.emplace_back(p);
    std::string buf;
    sideBySide(
        state, "open_read_close_us",
        [&] {
            for (const std::string& p : paths) fileutil::readFile(p, buf);
            benchmark::DoNotOptimize(buf.data());
        },
        "kept_open_us",
        [&] {
            for (fileutil::KeptOpenFile& f : kept) f.read(buf);
            benchmark::DoNotOptimize(buf.data());
        });
    state.counters["files"] = static_cast<double>(paths.size());
}
BENCHMARK(BM_TickFilesBothWays)->Unit(benchmark::kMicrosecond);

const int kRegisterOneFileBenchmarks = [] {
    TemperatureService temp;
    for (const std::string& p : tickFiles(temp))
        benchmark::RegisterBenchmark(("BM_OneFileBothWays" + p).c_str(), BM_OneFileBothWays, p)
            ->Unit(benchmark::kMicrosecond);
    return 0;
}();

long residentKb() {
    std::string status;
    fileutil::readFile("/proc/self/status", status);
    size_t at = status.find("\nVmRSS:");
    if (at == std::string::npos) return -1;
    size_t pos = at + 7;
    return static_cast<long>(textutil::parseU64(status, pos).value_or(0));
}

// 100,000 ticks (more than two days of the panel's 2-second timer) after a
// warm-up; the resident size and the heap in use must not grow.
void BM_ResidentAfter100kTicks(benchmark::State& state) {
    for (auto _ : state) {
        Services s;
        for (int i = 0; i < 1000; ++i) s.tick();
        const long rss_before = residentKb();
        const size_t heap_before = mallinfo2().uordblks;
        for (int i = 0; i < 100000; ++i) s.tick();
        const long rss_after = residentKb();
        const size_t heap_after = mallinfo2().uordblks;
        state.counters["rss_before_kB"] = static_cast<double>(rss_before);
        state.counters["rss_after_kB"] = static_cast<double>(rss_after);
        state.counters["heap_growth_B"] = static_cast<double>(heap_after) - static_cast<double>(heap_before);
    }
}
BENCHMARK(BM_ResidentAfter100kTicks)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Cost of the GPU readings: the fast read every refresh does for AMD and
// Intel cards (with the number of files it opens and of processes it
// starts), the per-refresh cost of starting an nvidia-smi query, and the
// per-process cost of the DRM client scan behind the GPU page; and one
// NVIDIA card's refresh through nvidia-smi, the management library and no
// GPU at all, side by side.
//
//   ./build/bench/gpu_bench
#include <benchmark/benchmark.h>
#include <glib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/unit/test_util.h"
#include "measure/gpu_service.h"
#include "platform/file_util.h"

namespace fs = std::filesystem;

namespace {

using testutil::TempDir;
using testutil::writeFile;

// nvidia-smi and lspci stand-ins that only record that they ran; the
// nvidia-smi one answers util when asked for utilisation, names otherwise.
class RecordingTools {
public:
    RecordingTools(const std::string& names, const std::string& util) {
        log_ = dir_.path() + "/calls.log";
        writeFile(dir_.path() + "/nvidia-smi", "#!/bin/sh\necho \"nvidia-smi $*\" >>" + log_ +
                                                   "\ncase \"$1\" in --query-gpu=pci.bus_id,name) printf '" + names +
                                                   "' ;; --query-gpu=util*) printf '" + util + "' ;; esac\n");
        writeFile(dir_.path() + "/lspci", "#!/bin/sh\necho \"lspci $*\" >>" + log_ + "\n");
        fs::permissions(dir_.path() + "/nvidia-smi", fs::perms::owner_all);
        fs::permissions(dir_.path() + "/lspci", fs::perms::owner_all);
        if (const char* p = std::getenv("PATH")) old_path_ = p;
        ::setenv("PATH", (dir_.path() + ":/usr/bin:/bin").c_str(), 1);
    }
    ~RecordingTools() { ::setenv("PATH", old_path_.c_str(), 1); }
    size_t calls() const {
        std::string text = fileutil::readFile(log_);
        size_t n = 0;
        for (char c : text) n += c == '\n';
        return n;
    }

private:
    TempDir dir_;
    std::string log_;
    std::string old_path_;
};

// Counts files opened below root during one call of f.
template <typename F>
size_t opensDuring(const std::string& root, F&& f) {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(fd, root.c_str(), IN_OPEN);
    std::vector<std::string> dirs;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_directory() && !e.is_symlink()) dirs.push_back(e.path().string());
    for (const auto& d : dirs) ::inotify_add_watch(fd, d.c_str(), IN_OPEN);
    alignas(struct inotify_event) char buf[16384];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    f();
    size_t files = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<struct inotify_event*>(p);
            if (!(ev->mask & IN_ISDIR)) ++files;
            p += sizeof(struct inotify_event) + ev->len;
        }
    }
    ::close(fd);
    return files;
}

void makeAmdCard(const std::string& root, const std::string& card, const std::string& slot) {
    const std::string d = root + "/sys/class/drm/" + card;
    writeFile(d + "/device/vendor", "0x1002\n");
    writeFile(d + "/device/uevent", "DRIVER=amdgpu\nPCI_CLASS=30000\nPCI_ID=1002:744C\nPCI_SLOT_NAME=" + slot + "\n");
    writeFile(d + "/device/gpu_busy_percent", "37\n");
    writeFile(d + "/device/mem_busy_percent", "12\n");
    writeFile(d + "/device/power/runtime_status", "active\n");
    writeFile(d + "-DP-1/status", "connected\n");
}

void makeIntelCard(const std::string& root) {
    const std::string d = root + "/sys/class/drm/card0";
    writeFile(d + "/device/vendor", "0x8086\n");
    writeFile(d + "/device/uevent", "DRIVER=i915\nPCI_CLASS=30000\nPCI_ID=8086:7D55\nPCI_SLOT_NAME=0000:00:02.0\n");
    writeFile(d + "/device/power/runtime_status", "active\n");
    writeFile(d + "/gt_cur_freq_mhz", "300\n");
    writeFile(d + "/gt_max_freq_mhz", "1300\n");
    writeFile(d + "/gt_min_freq_mhz", "100\n");
}

void fastRead(benchmark::State& state, void (*make)(const std::string&)) {
    TempDir root;
    make(root.path());
    fs::create_directories(root.path() + "/proc/1/fd");  // must stay unread
    RecordingTools tools("", "");
    GPUService svc(root.path());
    const size_t calls_before = tools.calls();
    // The first read opens the card's files; later ones read them through
    // the descriptors kept from it.
    const size_t first = opensDuring(root.path(), [&] { benchmark::DoNotOptimize(svc.getAllGPUUsage(false)); });
    const size_t files = opensDuring(root.path(), [&] { benchmark::DoNotOptimize(svc.getAllGPUUsage(false)); });
    for (auto _ : state) benchmark::DoNotOptimize(svc.getAllGPUUsage(false));
    // Timer wake-ups between two refreshes for the AMD busy average.
    state.counters["extra_wakeups_per_tick"] =
        svc.busySamplingArmed() ? static_cast<double>(GPUService::kBusySamplesPerTick - 1) : 0.0;
    state.counters["files_opened_first_call"] = static_cast<double>(first);
    state.counters["files_opened_per_call"] = static_cast<double>(files);
    state.counters["processes_started"] = static_cast<double>(tools.calls() - calls_before);
}

void BM_FastReadAmd(benchmark::State& state) {
    fastRead(state, [](const std::string& root) { makeAmdCard(root, "card0", "0000:03:00.0"); });
}
BENCHMARK(BM_FastReadAmd);

void BM_FastReadIntel(benchmark::State& state) { fastRead(state, makeIntelCard); }
BENCHMARK(BM_FastReadIntel);

// How long a refresh holds the main loop when it starts the next nvidia-smi
// query (fork and exec of the tool; its answer is collected later).
void BM_FastReadNvidiaStartingQuery(benchmark::State& state) {
    TempDir root;
    RecordingTools tools("00000000:01:00.0, NVIDIA GeForce RTX 4090\\n", "37, 12, 0\\n");
    GPUService svc(root.path());
    for (auto _ : state) {
        benchmark::DoNotOptimize(svc.getAllGPUUsage(false));
        state.PauseTiming();
        while (svc.toolQueriesRunning()) g_main_context_iteration(nullptr, TRUE);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FastReadNvidiaStartingQuery)->Unit(benchmark::kMicrosecond);

// The GPU part of one refresh for one NVIDIA card, three ways, side by side:
// the whole nvidia-smi query (start, the tool's run, its answer read: the
// machine's cost, not only the main loop's), the management library (the
// stub: the calls themselves, as the driver's cost cannot be had here), and
// a machine without a GPU.
void BM_TickNvidiaTool(benchmark::State& state) {
    TempDir root;
    RecordingTools tools("00000000:01:00.0, NVIDIA GeForce RTX 4090\\n", "37, 12, 0\\n");
    GPUService svc(root.path(), "/nonexistent/libnvidia-ml.so.1");
    for (auto _ : state) {
        benchmark::DoNotOptimize(svc.getAllGPUUsage(false));
        while (svc.toolQueriesRunning()) g_main_context_iteration(nullptr, TRUE);
    }
    state.counters["cards"] = static_cast<double>(svc.gpus().size());
}
BENCHMARK(BM_TickNvidiaTool)->Unit(benchmark::kMicrosecond);

void BM_TickNvidiaNvml(benchmark::State& state) {
    TempDir root;
    const std::string dev = root.path() + "/sys/bus/pci/devices/0000:01:00.0";
    writeFile(dev + "/vendor", "0x10de\n");
    writeFile(dev + "/class", "0x030000\n");
    writeFile(dev + "/power/runtime_status", "active\n");
    writeFile(dev + "/power/control", "on\n");
    writeFile(root.path() + "/nvml/devices",
              "00000000:01:00.0|NVIDIA GeForce RTX 4090|37|12|5|22|64|287450|2520|25757220864|8589934592\n");
    ::setenv("NVML_STUB_DIR", (root.path() + "/nvml").c_str(), 1);
    ::unsetenv("NVML_STUB_LOG");
    RecordingTools tools("", "");
    GPUService svc(root.path(), TREVANTO_NVML_STUB);
    const size_t calls_before = tools.calls();  // lspci named the card
    for (auto _ : state) benchmark::DoNotOptimize(svc.getAllGPUUsage(false));
    state.counters["cards"] = static_cast<double>(svc.gpus().size());
    state.counters["uses_library"] = svc.usesNvml() ? 1 : 0;
    state.counters["processes_started"] = static_cast<double>(tools.calls() - calls_before);
    ::unsetenv("NVML_STUB_DIR");
}
BENCHMARK(BM_TickNvidiaNvml)->Unit(benchmark::kMicrosecond);

void BM_TickNoGpu(benchmark::State& state) {
    TempDir root;
    RecordingTools tools("", "");
    GPUService svc(root.path());
    for (auto _ : state) benchmark::DoNotOptimize(svc.getAllGPUUsage(false));
}
BENCHMARK(BM_TickNoGpu)->Unit(benchmark::kMicrosecond);

// 500 processes with 20 descriptors each; the DRM client is the first or the
// last descriptor listed, so every fdinfo file of a process may be read.
void BM_ProcessScan(benchmark::State& state) {
    constexpr int kProcs = 500;
    constexpr int kFds = 20;
    const bool drm_last = state.range(0) != 0;
    TempDir root;
    makeAmdCard(root.path(), "card0", "0000:03:00.0");
    const std::string plain = "pos:\t0\nflags:\t02004002\nmnt_id:\t15\nino:\t48213\n";
    const std::string drm =
        "pos:\t0\nflags:\t02100002\nmnt_id:\t26\nino:\t1076\ndrm-driver:\tamdgpu\ndrm-client-id:\t32\n"
        "drm-pdev:\t0000:03:00.0\npasid:\t32785\ndrm-total-gtt:\t4 MiB\ndrm-resident-gtt:\t4 MiB\n"
        "drm-total-vram:\t27768 KiB\ndrm-resident-vram:\t27768 KiB\ndrm-memory-vram:\t27768 KiB\n"
        "drm-memory-gtt: \t4096 KiB\ndrm-memory-cpu: \t0 KiB\ndrm-engine-gfx:\t1234567 ns\n";
    for (int p = 0; p < kProcs; ++p) {
        const std::string dir = root.path() + "/proc/" + std::to_string(1000 + p);
        writeFile(dir + "/comm", "proc" + std::to_string(p) + "\n");
        fs::create_directories(dir + "/fd");
        std::vector<std::string> names;
        for (int f = 0; f < kFds; ++f) {
            std::string fd = std::to_string(f);
            fs::create_symlink("pipe:[48213]", dir + "/fd/" + fd);
            names.push_back(fd);
        }
        // The scan follows the listing order, so place the client by it.
        std::vector<std::string> listed = fileutil::listDir(dir + "/fd");
        const std::string& client = drm_last ? listed.back() : listed.front();
        for (const auto& fd : names) writeFile(dir + "/fdinfo/" + fd, fd == client ? drm : plain);
    }
    RecordingTools tools("", "");
    GPUService svc(root.path());
    size_t listed = 0;
    for (auto _ : state) {
        auto usage = svc.getAllGPUUsage(true);
        listed = usage[0].processes.size();
        benchmark::DoNotOptimize(usage);
    }
    state.counters["per_process"] =
        benchmark::Counter(kProcs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_ProcessScan)->ArgName("drm_last")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

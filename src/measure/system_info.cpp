#include "measure/system_info.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "measure/tick_stats.h"
#include "platform/callback.h"

namespace {
constexpr guint kFastIntervalMs = 2000;
constexpr guint kSlowIntervalMs = 5000;
constexpr guint kStartupDelayMs = 500;
// The first scan after a process page opens measures over at least this.
constexpr auto kFirstWindow = std::chrono::milliseconds(500);
}  // namespace

struct SystemInfo::ProcessSampler {
    explicit ProcessSampler(std::string r) : root(std::move(r)) {}
    std::string root;
    std::mutex lock;  // a dropped job may still run beside the next one
    std::unique_ptr<ProcessService> service;
};

struct SystemInfo::ScanJob {
    std::shared_ptr<ProcessSampler> sampler;
    bool fresh = false;
    std::vector<ProcessUsage> processes;
};

SystemInfo::SystemInfo(const std::string& root)
    : cpu_service_(root),
      memory_service_(root),
      network_service_(root),
      temp_service_(root),
      gpu_service_(root),
      disk_service_(root),
      sampler_(std::make_shared<ProcessSampler>(root)) {
    // The CPU service primed itself in its constructor, so this is already a
    // real sample. Processes are read only once a process page opens.
    core_usages = cpu_service_.getPerCoreUsage();
    gpu_service_.on_processes_answer = [this] {
        gpu_service_.applyProcessAnswer(gpu_usages);
        if (on_gpu_processes) on_gpu_processes();
    };
}

SystemInfo::~SystemInfo() { stop(); }

void SystemInfo::start() {
    started_ = true;
    if (fast_timer_ == 0)
        fast_timer_ = g_timeout_add(kFastIntervalMs, callback::repeat<&SystemInfo::onFastTimer>, this);
    activeTabChanged();
    if (startup_timer_ == 0)
        startup_timer_ = g_timeout_add(kStartupDelayMs, callback::once<&SystemInfo::onStartupTimer>, this);
}

void SystemInfo::stop() {
    started_ = false;
    endSampling();
    for (guint* id : {&fast_timer_, &slow_timer_, &startup_timer_}) {
        if (*id != 0) {
            g_source_remove(*id);
            *id = 0;
        }
    }
}

void SystemInfo::updateFast() {
    // Each reader assigns its fields only once it has its reading, so one
    // that throws leaves them as they were: a reading one tick old reads
    // better than a zero or a gap, and the label still gets the others.
    auto read = [this](const char* name, auto&& reader) {
        bool ok = false;
        callback::guarded([&] {
            if (before_fast_read) before_fast_read(name);
            reader();
            ok = true;
        });
        return ok;
    };
    const bool cpu_ok = read("cpu", [this] {
        core_usages = cpu_service_.getPerCoreUsage();
        average_cpu = cpu_service_.getAverageUsage();
    });
    const bool temp_ok = read("temperature", [this] { cpu_temperature = temp_service_.getCPUTemperature(); });
    const bool gpu_ok = read("gpu", [this] {
        // The fast read carries no process lists: keep the last ones by position.
        std::vector<GPUUsage> gpus = gpu_service_.getAllGPUUsage(false);
        // A card that fell asleep keeps no list.
        for (size_t i = 0; i < gpus.size() && i < gpu_usages.size(); ++i)
            if (!gpus[i].asleep) gpus[i].processes = std::move(gpu_usages[i].processes);
        gpu_usages = std::move(gpus);
    });
    const bool net_ok = read("network", [this] { network_speed = network_service_.getSpeed(); });
    const bool mem_ok = read("memory", [this] { memory_info = memory_service_.getMemoryInfo(); });
    const bool disk_ok = read("disk", [this] {
        disk_speed = disk_service_.getSpeed();
        if (ticks_ % kFilesystemTicks == 0) disk_service_.refreshFilesystems();
    });
    ++ticks_;
    recordHistory(cpu_ok, temp_ok, gpu_ok, net_ok, mem_ok, disk_ok);
    if (on_fast_update) on_fast_update();
}

void SystemInfo::recordHistory(bool cpu_ok, bool temp_ok, bool gpu_ok, bool net_ok, bool mem_ok, bool disk_ok) {
    // The readings the label shows, as they stand after this tick's reads.
    HistoryInput in;
    if (cpu_ok) {
        in.cpu_average = average_cpu;
        in.cores = &core_usages;
    }
    if (temp_ok) in.cpu_temperature = cpu_temperature;
    if (mem_ok && memory_info.total_bytes > 0) {
        in.memory_used =
            static_cast<double>(memory_info.total_bytes - std::min(memory_info.free_bytes, memory_info.total_bytes));
        in.swap_used = static_cast<double>(memory_info.swap_used_bytes);
    }
    if (net_ok) {
        in.net_up = network_speed.bytes_up_per_sec;
        in.net_down = network_speed.bytes_down_per_sec;
    }
    if (gpu_ok) in.gpus = &gpu_usages;
    if (disk_ok) {
        in.disk_read = disk_speed.read_bytes_per_sec;
        in.disk_write = disk_speed.write_bytes_per_sec;
        in.disks = &disk_service_.devices();
    }
    callback::guarded([&] { history_.record(in); });
}

// The memory page lists the largest processes from the same sampling.
bool SystemInfo::onProcessPage() const {
    return active_tab == "processes" || active_tab == "myProcesses" || active_tab == "memory";
}

void SystemInfo::activeTabChanged() {
    if (!onProcessPage()) endSampling();
    const bool wanted = started_ && onProcessPage();
    if (wanted && slow_timer_ == 0) {
        slow_timer_ = g_timeout_add(kSlowIntervalMs, callback::fn<&SystemInfo::onSlowTimer>, this);
    } else if (!wanted && slow_timer_ != 0) {
        g_source_remove(slow_timer_);
        slow_timer_ = 0;
    }
}

void SystemInfo::updateSlow() {
    activeTabChanged();
    if (!onProcessPage() || sampling_) return;
    sampling_ = true;
    startScan(true);
}

void SystemInfo::endSampling() {
    sampling_ = false;
    if (scan_cancel_) {
        g_cancellable_cancel(scan_cancel_);
        g_object_unref(scan_cancel_);
        scan_cancel_ = nullptr;
    }
    // Freed, not only emptied: twenty thousand rows are megabytes.
    std::vector<ProcessUsage>().swap(top_processes);
}

void SystemInfo::startScan(bool fresh) {
    // A scan still under way (a slow machine, a huge process table) is left
    // to finish; scans never pile up.
    if (scan_cancel_) return;
    scan_cancel_ = g_cancellable_new();
    auto* job = new ScanJob{sampler_, fresh, {}};
    GTask* task = g_task_new(nullptr, scan_cancel_, callback::fn<&SystemInfo::scanDone>, this);
    g_task_set_task_data(task, job, [](gpointer j) { delete static_cast<ScanJob*>(j); });
    g_task_run_in_thread(task, callback::fn<&SystemInfo::scanThread>);
    g_object_unref(task);
}

// On the worker: touches nothing but the job and its sampler.
void SystemInfo::scanThread(GTask*, gpointer, gpointer data, GCancellable* cancel) {
    auto* job = static_cast<ScanJob*>(data);
    ProcessSampler& s = *job->sampler;
    std::lock_guard<std::mutex> hold(s.lock);
    if (g_cancellable_is_cancelled(cancel)) return;
    if (job->fresh || !s.service) {
        // A baseline now and the figures half a second later: nothing is
        // averaged over the time no page was shown.
        const auto begun = std::chrono::steady_clock::now();
        if (s.service) s.service->getProcesses();
        else s.service = std::make_unique<ProcessService>(s.root);
        while (std::chrono::steady_clock::now() - begun < kFirstWindow) {
            if (g_cancellable_is_cancelled(cancel)) return;
            g_usleep(20000);
        }
    }
    job->processes = s.service->getProcesses();
}

// On the main loop. A dropped scan's hub may be gone: only the job's own
// cancellable is looked at before self.
void SystemInfo::scanDone(GObject*, GAsyncResult* result, gpointer self) {
    GTask* task = G_TASK(result);
    if (g_cancellable_is_cancelled(g_task_get_cancellable(task))) return;
    static_cast<SystemInfo*>(self)->applyScan(*static_cast<ScanJob*>(g_task_get_task_data(task)));
}

void SystemInfo::applyScan(ScanJob& job) {
    g_object_unref(scan_cancel_);
    scan_cancel_ = nullptr;
    if (!onProcessPage()) return;
    top_processes = std::move(job.processes);
    if (on_slow_update) on_slow_update();
}

void SystemInfo::loadGPUProcesses() { gpu_usages = gpu_service_.getAllGPUUsage(true); }

void SystemInfo::onFastTimer() {
    tickstats::begin();
    // A throwing observer must not leave the tick open.
    callback::guarded([this] { updateFast(); });
    tickstats::end();
}

gboolean SystemInfo::onSlowTimer() {
    if (!onProcessPage()) {
        // Another page was shown since: the timer has nothing left to do.
        slow_timer_ = 0;
        endSampling();
        return G_SOURCE_REMOVE;
    }
    // Guarded here and not only by the caller: a failed start keeps the
    // timer, whose id slow_timer_ still holds.
    // Sampling that had not begun yet (the timer came first) begins with
    // the half-second baseline too.
    callback::guarded([this] {
        const bool fresh = !sampling_;
        sampling_ = true;
        startScan(fresh);
    });
    return G_SOURCE_CONTINUE;
}

void SystemInfo::onStartupTimer() {
    // The source is gone once this returns; forget its id first so stop()
    // does not remove it a second time.
    startup_timer_ = 0;
    updateFast();
    updateSlow();
}

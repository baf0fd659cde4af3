#include "measure/system_info.h"

#include <utility>

#include "measure/tick_stats.h"
#include "platform/callback.h"

namespace {
constexpr guint kFastIntervalMs = 2000;
constexpr guint kSlowIntervalMs = 5000;
constexpr guint kStartupDelayMs = 500;
}  // namespace

SystemInfo::SystemInfo(const std::string& root)
    : cpu_service_(root),
      memory_service_(root),
      network_service_(root),
      temp_service_(root),
      gpu_service_(root),
      process_service_(root) {
    // The CPU service primed itself in its constructor, so this is already a
    // real sample; the process service likewise holds its baseline.
    core_usages = cpu_service_.getPerCoreUsage();
    process_service_.getProcesses();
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
        callback::guarded([&] {
            if (before_fast_read) before_fast_read(name);
            reader();
        });
    };
    read("cpu", [this] {
        core_usages = cpu_service_.getPerCoreUsage();
        average_cpu = cpu_service_.getAverageUsage();
    });
    read("temperature", [this] { cpu_temperature = temp_service_.getCPUTemperature(); });
    read("gpu", [this] {
        // The fast read carries no process lists: keep the last ones by position.
        std::vector<GPUUsage> gpus = gpu_service_.getAllGPUUsage(false);
        // A card that fell asleep keeps no list.
        for (size_t i = 0; i < gpus.size() && i < gpu_usages.size(); ++i)
            if (!gpus[i].asleep) gpus[i].processes = std::move(gpu_usages[i].processes);
        gpu_usages = std::move(gpus);
    });
    read("network", [this] { network_speed = network_service_.getSpeed(); });
    read("memory", [this] { memory_info = memory_service_.getMemoryInfo(); });
    if (on_fast_update) on_fast_update();
}

bool SystemInfo::onProcessPage() const { return active_tab == "processes" || active_tab == "myProcesses"; }

void SystemInfo::activeTabChanged() {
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
    sampleProcesses();
}

void SystemInfo::sampleProcesses() {
    if (!onProcessPage()) return;
    ProcessLists lists = process_service_.getProcesses();
    top_processes = std::move(lists.top);
    user_processes = std::move(lists.user);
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
        return G_SOURCE_REMOVE;
    }
    // Guarded here and not only by the caller: a failed sample keeps the
    // timer, whose id slow_timer_ still holds.
    callback::guarded([this] { sampleProcesses(); });
    return G_SOURCE_CONTINUE;
}

void SystemInfo::onStartupTimer() {
    // The source is gone once this returns; forget its id first so stop()
    // does not remove it a second time.
    startup_timer_ = 0;
    updateFast();
    updateSlow();
}

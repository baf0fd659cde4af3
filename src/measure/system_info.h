// The measurement hub: owns every service, refreshes on two main-loop timers
// and keeps the latest readings in public fields.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measure/cpu_service.h"
#include "measure/disk_service.h"
#include "measure/gpu_service.h"
#include "measure/history.h"
#include "measure/memory_service.h"
#include "measure/network_service.h"
#include "measure/process_service.h"
#include "measure/temperature_service.h"

class SystemInfo {
public:
    // root stands for "/" in every path the services read.
    explicit SystemInfo(const std::string& root = "/");
    ~SystemInfo();
    SystemInfo(const SystemInfo&) = delete;
    SystemInfo& operator=(const SystemInfo&) = delete;

    std::vector<CoreUsage> core_usages;
    double average_cpu = 0.0;
    std::optional<double> cpu_temperature;
    std::vector<GPUUsage> gpu_usages;
    NetworkSpeed network_speed;
    MemoryInfo memory_info;
    DiskSpeed disk_speed;
    // Every process of the last scan, the user's own among them (their uid
    // is getuid()); empty while no process page is shown and until the first
    // scan after one opens. One list serves both process pages.
    std::vector<ProcessUsage> top_processes;
    std::string active_tab = "cpu";
    std::function<void()> on_fast_update;
    std::function<void()> on_slow_update;
    // Fired when a GPU process list asked for by loadGPUProcesses() arrives
    // later (nvidia-smi answers asynchronously); gpu_usages holds it by then.
    std::function<void()> on_gpu_processes;
    // Called with a fast reader's name ("cpu", "temperature", "gpu",
    // "network", "memory", "disk") just before it reads: a test hook, for making
    // one reader throw.
    std::function<void(std::string_view reader)> before_fast_read;

    void start();
    void stop();
    // Runs the six fast readers, each under its own guard: one that throws
    // keeps its last reading and the others still run; adds the tick to the
    // history (a reader that threw counts as unknown there), then
    // on_fast_update.
    void updateFast();
    // When active_tab names a process page and no sampling runs yet, starts
    // it: a scan on a worker thread over half a second from now, then one
    // every 5 s while the page stays. The lists and on_slow_update follow on
    // the main loop when a scan is done.
    void updateSlow();
    void loadGPUProcesses();

    // The slow timer runs only while active_tab names a process page, so
    // nothing wakes every 5 s for no work: started by start() or by
    // updateSlow() on such a page, it samples every 5 s and ends at its first
    // expiry on another page. Call this after writing active_tab to start or
    // end it at once; updateSlow() calls it itself. Leaving the process pages
    // ends the sampling: a scan under way is dropped and the lists emptied,
    // so figures from before are never shown as current.
    void activeTabChanged();
    // A process scan is under way on the worker.
    bool scanRunning() const { return scan_cancel_ != nullptr; }

    std::string cpuModel() const { return cpu_service_.cpuModel(); }
    int totalCores() const { return cpu_service_.totalCores(); }
    const std::vector<GPUInfo>& gpus() const { return gpu_service_.gpus(); }
    void setNetworkInterface(const std::string& name) { network_service_.setInterface(name); }
    std::string selectedNetInterface() const { return network_service_.selectedInterface(); }
    NetworkService& networkService() { return network_service_; }
    GPUService& gpuService() { return gpu_service_; }
    // The last five minutes of the fast readings, recorded on every tick.
    const History& history() const { return history_; }
    // The counted disks with their rates of the last tick.
    const std::vector<DiskDevice>& disks() const { return disk_service_.devices(); }
    // Use of the block filesystems, read every kFilesystemTicks ticks.
    const std::vector<FilesystemUse>& filesystems() const { return disk_service_.filesystems(); }
    static constexpr unsigned kFilesystemTicks = 15;

    // Timer state, for tests and teardown checks.
    bool running() const { return fast_timer_ != 0 || slow_timer_ != 0 || startup_timer_ != 0; }
    bool slowTimerArmed() const { return slow_timer_ != 0; }

private:
    void onFastTimer();
    gboolean onSlowTimer();
    void onStartupTimer();
    void recordHistory(bool cpu_ok, bool temp_ok, bool gpu_ok, bool net_ok, bool mem_ok, bool disk_ok);
    bool onProcessPage() const;
    struct ProcessSampler;
    struct ScanJob;
    void startScan(bool fresh);
    void endSampling();
    static void scanThread(GTask* task, gpointer source, gpointer data, GCancellable* cancel);
    static void scanDone(GObject* source, GAsyncResult* result, gpointer self);
    void applyScan(ScanJob& job);

    CPUService cpu_service_;
    MemoryService memory_service_;
    NetworkService network_service_;
    TemperatureService temp_service_;
    GPUService gpu_service_;
    DiskService disk_service_;
    History history_;
    unsigned ticks_ = 0;  // fast ticks so far, for the filesystem reading's pace
    // The process service lives on the worker's side: made and used only in
    // scan jobs, one at a time, and kept alive by a job that outlasts the hub.
    std::shared_ptr<ProcessSampler> sampler_;
    GCancellable* scan_cancel_ = nullptr;  // of the scan under way
    bool sampling_ = false;                // since a process page opened
    guint fast_timer_ = 0;
    guint slow_timer_ = 0;
    guint startup_timer_ = 0;
    bool started_ = false;  // between start() and stop()
};

// Graphics cards: discovery, naming and utilisation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>

#include "measure/nvml_library.h"
#include "platform/kept_open_file.h"
#include "platform/subprocess.h"

struct GPUInfo {
    enum class Type { None = 0, AMD = 1, Intel = 2, NVIDIA = 3 };
    Type type = Type::None;
    std::string name;
    // "/sys/class/drm/cardN/device" for AMD and Intel cards (not prefixed
    // with the service's root); empty for NVIDIA cards and the placeholder.
    std::string sysfs_path;
};

struct GPUProcessUsage {
    int pid = 0;
    std::string name;
    uint64_t vram_mb = 0;
};

struct GPUUsage {
    int utilization = 0;
    int memory_utilization = 0;
    int video_utilization = 0;
    std::string model_name;
    std::vector<GPUProcessUsage> processes;
    // The card is runtime-suspended: nothing that would wake it was read,
    // the loads are 0 and there are no processes.
    bool asleep = false;
    uint64_t vram_used_mb = 0;
    uint64_t vram_total_mb = 0;  // 0: not known
    int temperature = -1;        // °C; -1: not known
    int power_w = -1;            // board or socket power; -1: not known
    int clock_mhz = -1;          // graphics clock; -1: not known
};

std::string shortenGPUName(const std::string& long_name);

// True when the list holds only the "No GPU detected" placeholder that
// stands in for a machine without a card.
bool onlyPlaceholderGPU(const std::vector<GPUInfo>& gpus);

// Parsers of the texts the service reads; each takes the whole text.

// The slot ("0000:c4:00.0") from a PCI device's uevent; empty when absent.
std::string parsePciSlotName(std::string_view uevent);

// The vendor and model part of "lspci -s SLOT" output: its first line
// without everything up to the last ": ".
std::string parseLspciName(std::string_view out);

// "nvidia-smi --query-gpu=pci.bus_id,name": one card per non-empty line,
// its bus id in sysfs's form ("0000:01:00.0").
struct NvidiaCard {
    std::string bus_id;
    std::string name;
};
std::vector<NvidiaCard> parseNvidiaCards(std::string_view out);

struct NvidiaUtilization {
    int gpu = 0;
    int memory = 0;
    int encoder = 0;
};

// One row per non-empty line of the utilisation query, in card order; a
// field that is not a number (for example "[N/A]") stays 0.
std::vector<NvidiaUtilization> parseNvidiaUtilization(std::string_view out);

// "gpu_bus_id, pid, process_name, used_memory" lines, the bus id in sysfs's
// form; lines where a field does not parse are left out.
struct NvidiaApp {
    std::string bus_id;
    GPUProcessUsage process;
};
std::vector<NvidiaApp> parseNvidiaComputeApps(std::string_view out);

// What an amdgpu gpu_metrics blob says. Only format revision 1, content
// revisions 1 to 3 (discrete cards) are read; a field the chip does not
// fill (0xFFFF) stays -1, and valid is false for any other revision or a
// short blob. APU blobs (revision 2) are not read: their activity is not
// a percentage on every chip.
struct AmdGpuMetrics {
    bool valid = false;
    int gfx_activity = -1;  // percent, the firmware's filtered average
    int umc_activity = -1;  // memory controller
    int mm_activity = -1;   // video engine
    int temperature = -1;   // edge, °C
    int power_w = -1;
    int clock_mhz = -1;  // average graphics clock
};
AmdGpuMetrics parseGpuMetrics(std::string_view blob);

// Busy share of an interval from an idle-residency counter in ms that the
// kernel keeps as 32 bits: 100 × (1 − Δidle / Δwall), 0 to 100. The
// difference is taken modulo 2^32, so a counter that wrapped still counts.
int residencyBusyPercent(uint32_t prev_idle_ms, uint32_t cur_idle_ms, int64_t wall_ms);

// What one /proc/<pid>/fdinfo/<fd> file says about graphics memory.
struct DrmFdinfo {
    bool client = false;  // reports VRAM or GTT use
    uint64_t vram_bytes = 0;
    uint64_t gtt_bytes = 0;
    std::string pdev;  // "drm-pdev", the card's PCI slot; may be empty
    uint64_t totalKiB() const;
};

// Accepts the drm-memory-<region> keys and the newer drm-resident-<region>
// and drm-total-<region> keys, with a value in bytes, KiB or MiB.
DrmFdinfo parseDrmFdinfo(std::string_view text);

class GPUService {
public:
    // root stands for "/" in every path read; nvml_library is the file
    // dlopen() is given for NVIDIA's management library.
    explicit GPUService(std::string root = "/", std::string nvml_library = "libnvidia-ml.so.1");
    ~GPUService();
    GPUService(const GPUService&) = delete;
    GPUService& operator=(const GPUService&) = delete;

    const std::vector<GPUInfo>& gpus() const { return gpus_; }
    std::vector<GPUUsage> getAllGPUUsage(bool include_processes);

    // Called from the main loop when the asynchronous nvidia-smi process
    // query that getAllGPUUsage(true) started has completed.
    std::function<void()> on_processes_answer;

    // Puts the latest completed process answer into the NVIDIA entries of
    // usages (as getAllGPUUsage returned them), without reading anything
    // else or starting a query.
    void applyProcessAnswer(std::vector<GPUUsage>& usages);

    // Whether an nvidia-smi query is still out, for tests and teardown checks.
    bool toolQueriesRunning() const { return nvidia_util_.running() || nvidia_apps_.running(); }

    // Whether NVIDIA cards are read through the management library, and
    // whether it is initialised now (it is shut down while a laptop's card
    // sleeps).
    bool usesNvml() const { return use_nvml_; }
    bool nvmlInitialized() const { return nvml_.initialized(); }

    // The clock the busy figures are measured against, in ms (tests set it).
    void setMonotonicClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

    // Extra reads of AMD busy files between two refreshes; the timer that
    // takes them runs only for cards without a usable gpu_metrics blob.
    static constexpr int kBusySamplesPerTick = 4;
    static constexpr unsigned kBusySampleIntervalMs = 450;
    // Takes one such sample now (what the timer does), for tests.
    void takeBusySample();
    bool busySamplingArmed() const { return sample_timer_ != 0; }

private:
    // Paths of one card's files, resolved once at detection; empty when the
    // card has no such file.
    struct CardFiles {
        std::string slot;            // PCI slot name ("0000:01:00.0")
        std::string runtime_status;  // power/runtime_status of the PCI device
        std::string nvidia_power;    // /proc/driver/nvidia/gpus/SLOT/power
        bool laptop = false;         // power/control is "auto": the card may sleep
        std::string busy;            // gpu_busy_percent (AMD)
        std::string mem_busy;        // mem_busy_percent (AMD)
        std::string metrics;         // gpu_metrics (AMD)
        std::string vram_used;       // mem_info_vram_used (AMD)
        std::string vram_total;      // mem_info_vram_total (AMD)
        std::string idle;            // rc6 or gtidle residency in ms (Intel)
        std::string act_freq;        // actual clock (Intel)
        std::string max_freq;        // hardware maximum clock, or the soft cap (Intel)
        std::string cur_freq;        // requested clock, when there is no actual one
        size_t nvidia_index = 0;     // line of the nvidia-smi answers (NVIDIA)
    };
    // The files of CardFiles that every refresh reads, kept open.
    struct CardReaders {
        fileutil::KeptOpenFile runtime_status;
        fileutil::KeptOpenFile nvidia_power;
        fileutil::KeptOpenFile busy;
        fileutil::KeptOpenFile mem_busy;
        fileutil::KeptOpenFile metrics;
        fileutil::KeptOpenFile vram_used;
        fileutil::KeptOpenFile vram_total;
        fileutil::KeptOpenFile idle;
        fileutil::KeptOpenFile act_freq;
        fileutil::KeptOpenFile max_freq;
        fileutil::KeptOpenFile cur_freq;
    };
    // What one card's busy figure is measured from between refreshes.
    struct CardState {
        bool have_idle = false;
        uint32_t prev_idle = 0;
        int64_t prev_ms = 0;
        int last_busy = 0;
        int busy_sum = 0;  // AMD busy samples since the last figure
        int busy_samples = 0;
        bool metrics_usable = true;  // until a blob proves otherwise
    };
    struct ProcVram {
        int pid = 0;
        std::string name;
        uint64_t vram_kb = 0;
    };

    void detectGPUs();
    void detectNvidia();
    std::string pciName(const std::string& slot, const char* fallback);
    void addIntelFiles(CardFiles& f, const std::string& card, const std::string& device);
    void ensureNvml();
    int readBusyFile(size_t card);
    int64_t nowMs() const;
    gboolean onBusySample();
    GPUUsage readAMD(size_t card, bool include_processes);
    GPUUsage readIntel(size_t card, bool include_processes);
    GPUUsage readNVIDIA(size_t card, bool include_processes);
    void openCardReaders();
    int readSysfsInt(const std::string& path);
    int readSysfsInt(fileutil::KeptOpenFile& file);
    bool isSuspended(size_t card);
    void scanDrmClients();

    std::string root_;
    std::string nvml_library_;
    std::vector<GPUInfo> gpus_;
    std::vector<CardFiles> files_;
    std::vector<CardReaders> readers_;  // by card, as files_
    std::vector<CardState> states_;
    bool have_amd_ = false;
    bool have_nvidia_ = false;
    bool use_nvml_ = false;
    bool nvidia_laptop_ = false;
    NvmlLibrary nvml_;
    std::vector<NvmlLibrary::Process> nvml_procs_;
    std::function<int64_t()> clock_;
    guint sample_timer_ = 0;
    int samples_left_ = 0;

    // Answers of the current getAllGPUUsage call.
    std::vector<NvidiaUtilization> nvidia_rows_;
    std::vector<NvidiaApp> nvidia_procs_;
    std::vector<std::vector<ProcVram>> amd_procs_;  // per card

    std::string buf_;   // reused read buffer
    std::string path_;  // reused path buffer

    subprocess::ToolQuery nvidia_util_;
    subprocess::ToolQuery nvidia_apps_;
};

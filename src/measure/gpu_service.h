// Graphics cards: discovery, naming and utilisation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// Card names from "nvidia-smi --query-gpu=name": one per non-empty line.
std::vector<std::string> parseNvidiaNames(std::string_view out);

struct NvidiaUtilization {
    int gpu = 0;
    int memory = 0;
    int encoder = 0;
};

// One row per non-empty line of the utilisation query, in card order; a
// field that is not a number (for example "[N/A]") stays 0.
std::vector<NvidiaUtilization> parseNvidiaUtilization(std::string_view out);

// "pid, name, used_gpu_memory" lines; lines where a field does not parse
// are left out.
std::vector<GPUProcessUsage> parseNvidiaComputeApps(std::string_view out);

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
    // root stands for "/" in every path read.
    explicit GPUService(std::string root = "/");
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

private:
    // Paths of one card's files, resolved once at detection.
    struct CardFiles {
        std::string slot;            // PCI slot name, AMD and Intel
        std::string runtime_status;  // power/runtime_status
        std::string busy;            // gpu_busy_percent (AMD)
        std::string mem_busy;        // mem_busy_percent (AMD)
        std::string cur_freq;        // gt_cur_freq_mhz of the card's DRM entry (Intel)
        std::string max_freq;        // gt_max_freq_mhz (Intel)
        size_t nvidia_index = 0;     // line of the nvidia-smi answers (NVIDIA)
    };
    // The files of CardFiles that every refresh reads, kept open.
    struct CardReaders {
        fileutil::KeptOpenFile runtime_status;
        fileutil::KeptOpenFile busy;
        fileutil::KeptOpenFile mem_busy;
        fileutil::KeptOpenFile cur_freq;
        fileutil::KeptOpenFile max_freq;
    };
    struct ProcVram {
        int pid = 0;
        std::string name;
        uint64_t vram_kb = 0;
    };

    void detectGPUs();
    GPUUsage readAMD(size_t card, bool include_processes);
    GPUUsage readIntel(size_t card, bool include_processes);
    GPUUsage readNVIDIA(size_t card, bool include_processes);
    void openCardReaders();
    int readSysfsInt(const std::string& path);
    int readSysfsInt(fileutil::KeptOpenFile& file);
    bool isSuspended(size_t card);
    void scanDrmClients();

    std::string root_;
    std::vector<GPUInfo> gpus_;
    std::vector<CardFiles> files_;
    std::vector<CardReaders> readers_;  // by card, as files_
    bool have_amd_ = false;
    bool have_nvidia_ = false;

    // Answers of the current getAllGPUUsage call.
    std::vector<NvidiaUtilization> nvidia_rows_;
    std::vector<GPUProcessUsage> nvidia_procs_;
    std::vector<std::vector<ProcVram>> amd_procs_;  // per card

    std::string buf_;   // reused read buffer
    std::string path_;  // reused path buffer

    subprocess::ToolQuery nvidia_util_;
    subprocess::ToolQuery nvidia_apps_;
};

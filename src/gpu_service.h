// Graphics cards: discovery, naming and utilisation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GPUInfo {
    enum class Type { None = 0, AMD = 1, Intel = 2, NVIDIA = 3 };
    Type type = Type::None;
    std::string name;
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

class GPUService {
public:
    explicit GPUService(std::string root = "/");
    ~GPUService();
    GPUService(const GPUService&) = delete;
    GPUService& operator=(const GPUService&) = delete;

    // Refers to the service's own list, so the reference must not outlive the service.
    const std::vector<GPUInfo>& gpus() const { return gpus_; }
    // Returns one element per entry of gpus(), in the same order, so the two can be matched by
    // index.
    std::vector<GPUUsage> getAllGPUUsage(bool include_processes);

private:
    void detectGPUs();

    // Initialised before the constructor body calls detectGPUs().
    std::string root_;
    std::vector<GPUInfo> gpus_;
};

/*
 * Construction records one entry of type None, and each usage query maps the recorded entries to
 * zero readings with an empty process list, ignoring its flag.
 */
#include "gpu_service.h"

#include <utility>

// Placeholder until discovery and the readers land.
GPUService::GPUService(std::string root) : root_(std::move(root)) { detectGPUs(); }
GPUService::~GPUService() = default;
void GPUService::detectGPUs() { gpus_.push_back({GPUInfo::Type::None, "No GPU detected", ""}); }
std::vector<GPUUsage> GPUService::getAllGPUUsage(bool) {
    std::vector<GPUUsage> out;
    for (const auto& g : gpus_) out.push_back({0, 0, 0, g.name, {}});
    return out;
}
std::string shortenGPUName(const std::string& long_name) { return long_name; }

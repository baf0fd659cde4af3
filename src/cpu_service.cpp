#include "cpu_service.h"

#include <utility>

// Placeholder until the sampler lands.
CPUService::CPUService(std::string root) : root_(std::move(root)) {}
std::vector<CoreUsage> CPUService::getPerCoreUsage() { return {}; }
void CPUService::detectTopology() {}

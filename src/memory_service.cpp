/*
 * Returns fixed values: the formatters ignore the byte count they are given, so the swap strings
 * are the same for any swap_used_bytes.
 */
#include "memory_service.h"

#include <utility>

// Placeholder until the reader lands.
MemoryService::MemoryService(std::string root) : root_(std::move(root)) {}
// Empty braces keep the member defaults, so total_bytes is 0 here.
MemoryInfo MemoryService::getMemoryInfo() { return {}; }
std::string MemoryInfo::formatShort(uint64_t) { return "0M"; }
std::string MemoryInfo::formatPadded(uint64_t) { return "   0M"; }
std::string MemoryInfo::memFormatted() const { return "  0M/  0M"; }
std::string MemoryInfo::swapFormatted() const { return formatPadded(swap_used_bytes); }
std::string MemoryInfo::swapShort() const { return formatShort(swap_used_bytes); }

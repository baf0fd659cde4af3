/*
 * Turns the kernel's meminfo text into byte totals and formats them as short strings.
 * getMemoryInfo() reads the file into a reused buffer, parseMeminfo() picks out the kB counters,
 * and memoryInfoFrom() converts them to bytes and derives the free and used figures. Those last
 * two steps depend only on their argument, so they also work on a text or counters from elsewhere.
 */
#include "measure/memory_service.h"

#include <cstdio>
#include <utility>

#include "platform/counter_math.h"
#include "platform/file_util.h"
#include "platform/text_util.h"

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

// UINT64_MAX >> 10 is the largest count that can be shifted without losing bits; anything above it
// saturates.
uint64_t kbToBytes(uint64_t kb) { return kb > (UINT64_MAX >> 10) ? UINT64_MAX : kb << 10; }

std::string padLeft(std::string s, size_t width) {
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
}

}  // namespace

MeminfoCounters parseMeminfo(std::string_view text) {
    MeminfoCounters c;
    size_t pos = 0;
    std::string_view line;
    while (textutil::nextLine(text, pos, line)) {
        // "Key:" must open the line; no key holds a colon, so the text
        // before the first colon is the whole key.
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = line.substr(0, colon);
        uint64_t* counter = nullptr;
        // The length rules out most keys before any text is compared. A new key has to go under
        // the case for its own length, or it never matches.
        switch (key.size()) {
            case 6:
                if (key == "Cached") counter = &c.cached;
                break;
            case 7:
                if (key == "MemFree") counter = &c.mem_free;
                else if (key == "Buffers") counter = &c.buffers;
                break;
            case 8:
                if (key == "MemTotal") counter = &c.mem_total;
                else if (key == "SwapFree") counter = &c.swap_free;
                break;
            case 9:
                if (key == "SwapTotal") counter = &c.swap_total;
                break;
            case 12:
                if (key == "MemAvailable") counter = &c.mem_available;
                break;
            default:
                break;
        }
        if (!counter) continue;
        size_t p = colon + 1;
        // A value that does not parse leaves the counter as it was.
        if (auto v = textutil::parseU64(line, p)) *counter = *v;
    }
    return c;
}

MemoryInfo memoryInfoFrom(const MeminfoCounters& c) {
    MemoryInfo info;
    info.total_bytes = kbToBytes(c.mem_total);
    // The parser leaves a missing key at 0, so 0 here means the kernel gave no available figure.
    info.free_bytes = c.mem_available != 0 ? kbToBytes(c.mem_available) : kbToBytes(c.mem_free + c.buffers + c.cached);
    info.swap_used_bytes = kbToBytes(countermath::saturatingSub(c.swap_total, c.swap_free));
    info.cache_bytes = kbToBytes(c.cached + c.buffers);
    info.swap_total_bytes = kbToBytes(c.swap_total);
    return info;
}

// Each member is built from the one declared before it: root_, then meminfo_path_, then
// meminfo_file_. Their order in the class must stay that way.
MemoryService::MemoryService(std::string root)
    : root_(std::move(root)), meminfo_path_(fileutil::underRoot(root_, "/proc/meminfo")) {}

MemoryInfo MemoryService::getMemoryInfo() {
    meminfo_file_.read(buf_);
    return memoryInfoFrom(parseMeminfo(buf_));
}

std::string MemoryInfo::formatShort(uint64_t bytes) {
    // Whole-number forms are printed from integers: a double of a large
    // amount does not fit an int.
    char buf[32];
    if (bytes < kMiB) return "0M";
    if (bytes < kGiB) {
        if (bytes < 10 * kMiB)
            std::snprintf(buf, sizeof buf, "%.1fM", static_cast<double>(bytes) / static_cast<double>(kMiB));
        else std::snprintf(buf, sizeof buf, "%lluM", static_cast<unsigned long long>(bytes / kMiB));
    } else if (bytes < 10 * kGiB) {
        // One decimal is rounded, while the whole-number forms cut off: 1.5 GiB gives "1.5G" and
        // 15.9 GiB gives "15G".
        std::snprintf(buf, sizeof buf, "%.1fG", static_cast<double>(bytes) / static_cast<double>(kGiB));
    } else {
        std::snprintf(buf, sizeof buf, "%lluG", static_cast<unsigned long long>(bytes / kGiB));
    }
    return buf;
}

// Five columns fit the longest megabyte form, "1023M".
std::string MemoryInfo::formatPadded(uint64_t bytes) { return padLeft(formatShort(bytes), 5); }

std::string MemoryInfo::memFormatted() const {
    // Example: 16 GiB total with 10.5 GiB free is 5.5 GiB used, giving "5.5G/ 16G".
    const uint64_t used = countermath::saturatingSub(total_bytes, free_bytes);
    return padLeft(formatShort(used), 4) + "/" + padLeft(formatShort(total_bytes), 4);
}

std::string MemoryInfo::swapFormatted() const { return formatPadded(swap_used_bytes); }
std::string MemoryInfo::swapShort() const { return formatShort(swap_used_bytes); }
